/*
 * Catches FFmpeg's log through a callback and keeps only its latest warning or error, trimmed of
 * trailing newlines and spaces, under a mutex; taking the message empties it.
 */
#include "ffmpeg_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace {

std::mutex log_lock;
std::string last_message;

void keep_message(void*, int level, const char* format, va_list arguments) {
  // FFmpeg's less severe levels have higher numbers, so info and debug messages are dropped here.
  if (level > AV_LOG_WARNING) {
    return;
  }
  char text[512];
  vsnprintf(text, sizeof text, format, arguments);
  std::string message(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
    message.pop_back();
  }
  const std::lock_guard<std::mutex> hold(log_lock);
  last_message = message;
}

}  // namespace

void keep_ffmpeg_log() {
  av_log_set_callback(keep_message);
}

std::string take_ffmpeg_message() {
  const std::lock_guard<std::mutex> hold(log_lock);
  std::string message;
  message.swap(last_message);
  return message;
}
