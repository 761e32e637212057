// The reports encode_check writes for the pairs that both the end-to-end tests and the emulated
// board make; each text names the pair it belongs to. One copy, so both hold the check to the
// same bytes. The paths and the tolerance come from check_constants.h; the end-to-end suite's
// ReportContract keeps whole reports as literal text, so that a changed path or tolerance still
// shows there as the change of contract it is.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "check_constants.h"

// The tolerance as the report writes it.
inline const std::string TOLERANCE = std::to_string(MAX_DIFF_BYTES);

// One differing byte's line: its number, its position, the first file's byte and the second's.
struct difference {
  int64_t position;
  unsigned first;
  unsigned second;
};
inline std::string difference_line(int number, const difference& at) {
  char line[128];
  snprintf(line, sizeof line, "差异 #%d at 位置 %lld (0x%llX): 0x%02X != 0x%02X\n", number,
           static_cast<long long>(at.position), static_cast<unsigned long long>(at.position),
           at.first, at.second);
  return line;
}

// The progress line at point of a pair compared over compare_length bytes with differences found
// so far; its percentage in single precision, as the check computes it.
inline std::string progress_line(int64_t point, int64_t compare_length, int differences) {
  const float percent = static_cast<float>(point) / static_cast<float>(compare_length) * 100.0f;
  char line[128];
  snprintf(line, sizeof line, "已比较: %lld 字节 (%.1f%%)，发现差异: %d\n",
           static_cast<long long>(point), static_cast<double>(percent), differences);
  return line;
}

// The lines of a comparison that stops at the MAX_DIFF_BYTES-th of these differences (at least
// that many), through the failure verdict.
inline std::string stopped_at_the_tolerance(const std::vector<difference>& differences) {
  std::string lines;
  for (int n = 1; n <= MAX_DIFF_BYTES; ++n) {
    lines += difference_line(n, differences.at(static_cast<size_t>(n - 1)));
  }
  return lines + "发现 " + TOLERANCE + " 个差异，停止比较\n\n比较完成！\n总比较字节数: " +
         std::to_string(differences.at(MAX_DIFF_BYTES - 1).position) +
         "\n发现差异数: " + TOLERANCE + "\n\n发现超过 " + TOLERANCE + " 个字节差异！\n";
}

inline const std::string PASS_VERDICT = "\n文件差异在允许范围内（少于 " + TOLERANCE + " 个字节）\n";

// The size lines of a pair of first_size and second_size bytes, and its compare length.
inline std::string size_lines(int64_t first_size, int64_t second_size) {
  return "文件 " + std::string(FILE1_PATH) + " 大小: " + std::to_string(first_size) + " 字节\n" +
         "文件 " + FILE2_PATH + " 大小: " + std::to_string(second_size) + " 字节\n" +
         "比较长度: " + std::to_string(std::min(first_size, second_size)) + " 字节\n";
}

// The announcement's first three lines: all that a reader leaving after three (head -n 3) takes.
inline const std::string FIRST_THREE_LINES =
    "开始比较文件:\n文件1: " + std::string(FILE1_PATH) + "\n文件2: " + FILE2_PATH + "\n";

inline const std::string ANNOUNCEMENT =
    FIRST_THREE_LINES + "最大允许差异: " + TOLERANCE + " 个字节\n\n";

// Two files of 1000 zero bytes.
inline const std::string PASS_REPORT = size_lines(1000, 1000) +
                                       "\n比较完成！\n"
                                       "总比较字节数: 1000\n"
                                       "发现差异数: 0\n" +
                                       PASS_VERDICT;

// The pair at the tolerance: 1000 zero bytes against the same with 0xFF at MAX_DIFF_BYTES
// positions, spread evenly and the last on the last byte (100, 200, ... 900 and 999 for a
// tolerance of 10); the board's init.sh spreads them alike. Its report; the marker lines follow.
inline std::vector<difference> differences_at_the_tolerance() {
  std::vector<difference> differences;
  for (int n = 1; n < MAX_DIFF_BYTES; ++n) {
    differences.push_back({n * 1000 / MAX_DIFF_BYTES, 0x00, 0xFF});
  }
  differences.push_back({999, 0x00, 0xFF});
  return differences;
}
inline const std::string FAIL_REPORT =
    size_lines(1000, 1000) + stopped_at_the_tolerance(differences_at_the_tolerance());

// The bundled H.265 samples (tests/fixtures). The quantiser-32 stream against its quantiser-33
// re-encode; the marker lines follow. Its first differences, as GNU cmp -l lists them:
inline const std::vector<difference> REENCODE_DIFFERENCES = {
    {90, 0xD0, 0x44},  {91, 0xD8, 0x36},  {92, 0xC3, 0x30},  {93, 0x9C, 0xC7},  {94, 0x34, 0x0B},
    {95, 0xA3, 0x44},  {96, 0x4F, 0xBB},  {97, 0x37, 0x4C},  {98, 0x93, 0x4C},  {99, 0x03, 0xA3},
    {100, 0x38, 0xCC}, {101, 0x24, 0x40}, {102, 0x0D, 0xE7}, {103, 0x5E, 0x15}, {104, 0x88, 0xA5},
    {105, 0x5F, 0xF1}, {106, 0x8E, 0x21}, {107, 0xA8, 0x26}, {108, 0xE1, 0x11}, {109, 0x9A, 0xA3},
    {110, 0x19, 0x4E}, {111, 0x13, 0x20}, {112, 0x95, 0x62}, {113, 0x79, 0xAE}, {114, 0x37, 0x23},
    {115, 0x94, 0xA2}, {116, 0x89, 0x4E}, {117, 0x1A, 0x1B}, {118, 0x92, 0xA2}, {119, 0xA9, 0x7E},
    {120, 0x53, 0x2C}, {121, 0x94, 0x61}, {122, 0xC9, 0xFE}, {123, 0x3E, 0x26}, {124, 0x90, 0xA1},
    {125, 0x69, 0x5A}, {126, 0x2C, 0x21}, {127, 0x94, 0xE2}, {128, 0xD9, 0x82}, {129, 0x3E, 0x22},
};
inline const std::string REENCODE_REPORT = size_lines(116226, 107682) + "警告: 文件大小不同！\n" +
                                           stopped_at_the_tolerance(REENCODE_DIFFERENCES);

inline const std::string MARKER_CREATED =
    "已创建错误日志文件: " + std::string(ERROR_FILE_PATH) + "\n程序异常退出\n";

// touch could not make the marker (a read-only /log).
inline const std::string MARKER_FAILED =
    "创建错误日志文件失败: " + std::string(ERROR_FILE_PATH) + "\n程序异常退出\n";

inline constexpr char ERROR_VERDICT[] = "\n比较过程中发生错误\n";

// A stream with no length to compare (a FIFO, a character device) as the fresh stream, or as the
// reference beside a regular file; the error verdict follows.
inline const std::string FRESH_UNSIZED_REPORT =
    "无法获取文件大小 " + std::string(FILE1_PATH) + ": Illegal seek\n";
inline const std::string REFERENCE_UNSIZED_REPORT =
    "无法获取文件大小 " + std::string(FILE2_PATH) + ": Illegal seek\n";

// What stands at the marker's path after a run, told apart without following a link, as both the
// end-to-end tests and the board's init name it.
inline constexpr char MARKER_ABSENT[] = "absent";
inline constexpr char MARKER_EMPTY_FILE[] = "empty";
inline constexpr char MARKER_SYMLINK[] = "symlink";
inline constexpr char MARKER_DIRECTORY[] = "directory";
inline constexpr char MARKER_FIFO[] = "fifo";
