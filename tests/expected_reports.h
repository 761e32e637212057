// The reports encode_check writes for the pairs that both the end-to-end tests and the emulated
// board make; each text names the pair it belongs to. One copy, so both hold the check to the
// same bytes. The paths come from check_constants.h; the end-to-end suite's ReportContract keeps
// whole reports as literal text, so that a changed path still shows there.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "check_constants.h"

// The size lines of a pair of first_size and second_size bytes, and its compare length.
inline std::string size_lines(int64_t first_size, int64_t second_size) {
  return "文件 " + std::string(FILE1_PATH) + " 大小: " + std::to_string(first_size) + " 字节\n" +
         "文件 " + FILE2_PATH + " 大小: " + std::to_string(second_size) + " 字节\n" +
         "比较长度: " + std::to_string(std::min(first_size, second_size)) + " 字节\n";
}

// The announcement's first three lines: all that a reader leaving after three (head -n 3) takes.
inline const std::string FIRST_THREE_LINES =
    "开始比较文件:\n文件1: " + std::string(FILE1_PATH) + "\n文件2: " + FILE2_PATH + "\n";

inline const std::string ANNOUNCEMENT = FIRST_THREE_LINES + "最大允许差异: 10 个字节\n\n";

// Two files of 1000 zero bytes.
inline const std::string PASS_REPORT = size_lines(1000, 1000) +
                                       "\n比较完成！\n"
                                       "总比较字节数: 1000\n"
                                       "发现差异数: 0\n"
                                       "\n文件差异在允许范围内（少于 10 个字节）\n";

// 1000 zero bytes against the same with 0xFF at 100, 200, ... 900 and 999; the marker lines follow.
inline const std::string FAIL_REPORT = size_lines(1000, 1000) +
                                       "差异 #1 at 位置 100 (0x64): 0x00 != 0xFF\n"
                                       "差异 #2 at 位置 200 (0xC8): 0x00 != 0xFF\n"
                                       "差异 #3 at 位置 300 (0x12C): 0x00 != 0xFF\n"
                                       "差异 #4 at 位置 400 (0x190): 0x00 != 0xFF\n"
                                       "差异 #5 at 位置 500 (0x1F4): 0x00 != 0xFF\n"
                                       "差异 #6 at 位置 600 (0x258): 0x00 != 0xFF\n"
                                       "差异 #7 at 位置 700 (0x2BC): 0x00 != 0xFF\n"
                                       "差异 #8 at 位置 800 (0x320): 0x00 != 0xFF\n"
                                       "差异 #9 at 位置 900 (0x384): 0x00 != 0xFF\n"
                                       "差异 #10 at 位置 999 (0x3E7): 0x00 != 0xFF\n"
                                       "发现 10 个差异，停止比较\n"
                                       "\n比较完成！\n"
                                       "总比较字节数: 999\n"
                                       "发现差异数: 10\n"
                                       "\n发现超过 10 个字节差异！\n";

// The bundled H.265 samples (tests/fixtures). The expected bytes are those GNU cmp -l lists.
// The quantiser-32 stream against its quantiser-33 re-encode; the marker lines follow.
inline const std::string REENCODE_REPORT = size_lines(116226, 107682) +
                                           "警告: 文件大小不同！\n"
                                           "差异 #1 at 位置 90 (0x5A): 0xD0 != 0x44\n"
                                           "差异 #2 at 位置 91 (0x5B): 0xD8 != 0x36\n"
                                           "差异 #3 at 位置 92 (0x5C): 0xC3 != 0x30\n"
                                           "差异 #4 at 位置 93 (0x5D): 0x9C != 0xC7\n"
                                           "差异 #5 at 位置 94 (0x5E): 0x34 != 0x0B\n"
                                           "差异 #6 at 位置 95 (0x5F): 0xA3 != 0x44\n"
                                           "差异 #7 at 位置 96 (0x60): 0x4F != 0xBB\n"
                                           "差异 #8 at 位置 97 (0x61): 0x37 != 0x4C\n"
                                           "差异 #9 at 位置 98 (0x62): 0x93 != 0x4C\n"
                                           "差异 #10 at 位置 99 (0x63): 0x03 != 0xA3\n"
                                           "发现 10 个差异，停止比较\n"
                                           "\n比较完成！\n"
                                           "总比较字节数: 99\n"
                                           "发现差异数: 10\n"
                                           "\n发现超过 10 个字节差异！\n";

// The quantiser-32 stream with four bytes from the re-encode, against the stream itself.
inline const std::string FOUR_BYTES_OFF_REPORT = size_lines(116226, 116226) +
                                                 "差异 #1 at 位置 90 (0x5A): 0x44 != 0xD0\n"
                                                 "差异 #2 at 位置 35957 (0x8C75): 0x15 != 0x68\n"
                                                 "差异 #3 at 位置 71817 (0x11889): 0x7B != 0x53\n"
                                                 "已比较: 100000 字节 (86.0%)，发现差异: 3\n"
                                                 "差异 #4 at 位置 107681 (0x1A4A1): 0x71 != 0x91\n"
                                                 "\n比较完成！\n"
                                                 "总比较字节数: 116226\n"
                                                 "发现差异数: 4\n"
                                                 "\n文件差异在允许范围内（少于 10 个字节）\n";

inline const std::string MARKER_CREATED =
    "已创建错误日志文件: " + std::string(ERROR_FILE_PATH) + "\n程序异常退出\n";

// touch could not make the marker (a read-only /log).
inline const std::string MARKER_FAILED =
    "创建错误日志文件失败: " + std::string(ERROR_FILE_PATH) + "\n程序异常退出\n";

inline constexpr char ERROR_VERDICT[] = "\n比较过程中发生错误\n";

// A FIFO as the fresh stream, or as the reference beside a regular file; the error verdict follows.
inline const std::string FRESH_FIFO_REPORT =
    "无法获取文件大小 " + std::string(FILE1_PATH) + ": Illegal seek\n";
inline const std::string REFERENCE_FIFO_REPORT =
    "无法获取文件大小 " + std::string(FILE2_PATH) + ": Illegal seek\n";

// What stands at the marker's path after a run, told apart without following a link, as both the
// end-to-end tests and the board's init name it.
inline constexpr char MARKER_ABSENT[] = "absent";
inline constexpr char MARKER_EMPTY_FILE[] = "empty";
inline constexpr char MARKER_SYMLINK[] = "symlink";
inline constexpr char MARKER_DIRECTORY[] = "directory";
inline constexpr char MARKER_FIFO[] = "fifo";
