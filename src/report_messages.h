// Every text of the report, exactly as it is printed (line breaks included).
// Test scripts on the device parse these lines: change none of them lightly.
#pragma once

// Announcement and verdict, written by the driver.
inline constexpr char MSG_START[] = "开始比较文件:\n";
inline constexpr char MSG_FIRST_FILE[] = "文件1: %s\n";
inline constexpr char MSG_SECOND_FILE[] = "文件2: %s\n";
inline constexpr char MSG_TOLERANCE[] = "最大允许差异: %d 个字节\n\n";
inline constexpr char MSG_VERDICT_PASS[] = "\n文件差异在允许范围内（少于 %d 个字节）\n";
inline constexpr char MSG_VERDICT_FAIL[] = "\n发现超过 %d 个字节差异！\n";
inline constexpr char MSG_VERDICT_ERROR[] = "\n比较过程中发生错误\n";
inline constexpr char MSG_ABNORMAL_EXIT[] = "程序异常退出\n";
inline constexpr char MSG_MARKER_CREATED[] = "已创建错误日志文件: %s\n";
inline constexpr char MSG_MARKER_FAILED[] = "创建错误日志文件失败: %s\n";

// The comparison's report.
inline constexpr char MSG_OPEN_FAILED[] = "无法打开文件 %s: %s\n";
inline constexpr char MSG_SIZE_FAILED[] = "无法获取文件大小 %s: %s\n";
inline constexpr char MSG_FILE_SIZE[] = "文件 %s 大小: %ld 字节\n";
inline constexpr char MSG_COMPARE_LENGTH[] = "比较长度: %ld 字节\n";
inline constexpr char MSG_SIZE_WARNING[] = "警告: 文件大小不同！\n";
inline constexpr char MSG_READ_FAILED[] = "读取文件时出错 at position %ld\n";
inline constexpr char MSG_DIFFERENCE[] = "差异 #%d at 位置 %ld (0x%lX): 0x%02X != 0x%02X\n";
inline constexpr char MSG_STOPPED[] = "发现 %d 个差异，停止比较\n";
inline constexpr char MSG_PROGRESS[] = "已比较: %ld 字节 (%.1f%%)，发现差异: %d\n";
inline constexpr char MSG_UNCOMPARED[] = "文件大小不同，有 %ld 个字节未比较\n";
inline constexpr char MSG_DONE[] = "\n比较完成！\n";
inline constexpr char MSG_TOTAL_COMPARED[] = "总比较字节数: %ld\n";
inline constexpr char MSG_DIFFERENCES_FOUND[] = "发现差异数: %d\n";
