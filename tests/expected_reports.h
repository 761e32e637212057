// The reports encode_check writes for the pairs that both the end-to-end tests and the emulated
// board make; each text names the pair it belongs to. One copy, so both hold the check to the
// same bytes.
#pragma once

#include <string>

// The announcement's first three lines: all that a reader leaving after three (head -n 3) takes.
inline constexpr char FIRST_THREE_LINES[] =
    "开始比较文件:\n"
    "文件1: /log/gst_1216_864.h265\n"
    "文件2: /log/gst_1216_864_pre.h265\n";

inline const std::string ANNOUNCEMENT =
    std::string(FIRST_THREE_LINES) + "最大允许差异: 10 个字节\n\n";

// Two files of 1000 zero bytes.
inline constexpr char PASS_REPORT[] =
    "文件 /log/gst_1216_864.h265 大小: 1000 字节\n"
    "文件 /log/gst_1216_864_pre.h265 大小: 1000 字节\n"
    "比较长度: 1000 字节\n"
    "\n比较完成！\n"
    "总比较字节数: 1000\n"
    "发现差异数: 0\n"
    "\n文件差异在允许范围内（少于 10 个字节）\n";

// 1000 zero bytes against the same with 0xFF at 100, 200, ... 900 and 999; the marker lines follow.
inline constexpr char FAIL_REPORT[] =
    "文件 /log/gst_1216_864.h265 大小: 1000 字节\n"
    "文件 /log/gst_1216_864_pre.h265 大小: 1000 字节\n"
    "比较长度: 1000 字节\n"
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
inline constexpr char REENCODE_REPORT[] =
    "文件 /log/gst_1216_864.h265 大小: 116226 字节\n"
    "文件 /log/gst_1216_864_pre.h265 大小: 107682 字节\n"
    "比较长度: 107682 字节\n"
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
inline constexpr char FOUR_BYTES_OFF_REPORT[] =
    "文件 /log/gst_1216_864.h265 大小: 116226 字节\n"
    "文件 /log/gst_1216_864_pre.h265 大小: 116226 字节\n"
    "比较长度: 116226 字节\n"
    "差异 #1 at 位置 90 (0x5A): 0x44 != 0xD0\n"
    "差异 #2 at 位置 35957 (0x8C75): 0x15 != 0x68\n"
    "差异 #3 at 位置 71817 (0x11889): 0x7B != 0x53\n"
    "已比较: 100000 字节 (86.0%)，发现差异: 3\n"
    "差异 #4 at 位置 107681 (0x1A4A1): 0x71 != 0x91\n"
    "\n比较完成！\n"
    "总比较字节数: 116226\n"
    "发现差异数: 4\n"
    "\n文件差异在允许范围内（少于 10 个字节）\n";

inline constexpr char MARKER_CREATED[] =
    "已创建错误日志文件: /log/encode_test_error\n"
    "程序异常退出\n";

// touch could not make the marker (a read-only /log).
inline constexpr char MARKER_FAILED[] =
    "创建错误日志文件失败: /log/encode_test_error\n"
    "程序异常退出\n";

inline constexpr char ERROR_VERDICT[] = "\n比较过程中发生错误\n";

// A FIFO as the fresh stream, or as the reference beside a regular file; the error verdict follows.
inline constexpr char FRESH_FIFO_REPORT[] =
    "无法获取文件大小 /log/gst_1216_864.h265: Illegal seek\n";
inline constexpr char REFERENCE_FIFO_REPORT[] =
    "无法获取文件大小 /log/gst_1216_864_pre.h265: Illegal seek\n";
