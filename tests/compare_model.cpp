/*
 * Walks two in-memory files byte by byte up to the shorter size, writing the engine's report
 * lines: the sizes, the compare length, a warning on unequal sizes, each difference, progress,
 * then the totals. read_byte is the only access to the bytes and treats a fault's offset as the
 * file's end. A failed read stops the walk with result -1, the MAX_DIFF_BYTES-th difference stops
 * it with 1, and otherwise the result is 0.
 */
#include "compare_model.h"

#include "compare_engine.h"
#include "report_messages.h"

namespace {

// Reads the byte at position into *byte; false where the file fails or has ended there.
bool read_byte(const model_file& file, int64_t position, unsigned char* byte) {
  // Only a non-negative offset is a fault; one at offset 0 fails the very first byte.
  if ((file.fault.offset >= 0 && position >= file.fault.offset) ||
      position >= static_cast<int64_t>(file.bytes.size())) {
    return false;
  }
  *byte = static_cast<unsigned char>(file.bytes[static_cast<size_t>(position)]);
  return true;
}

}  // namespace

int model_compare(const model_file& first, const model_file& second, FILE* report) {
  const int64_t first_size = static_cast<int64_t>(first.bytes.size());
  const int64_t second_size = static_cast<int64_t>(second.bytes.size());
  const int64_t compare_length = first_size <= second_size ? first_size : second_size;
  fprintf(report, MSG_FILE_SIZE, first.path.c_str(), first_size);
  fprintf(report, MSG_FILE_SIZE, second.path.c_str(), second_size);
  fprintf(report, MSG_COMPARE_LENGTH, compare_length);
  if (first_size != second_size) {
    fputs(MSG_SIZE_WARNING, report);
  }

  int result = 0;
  int differences = 0;
  int64_t position = 0;
  bool stopped = false;
  for (; position < compare_length; ++position) {
    unsigned char first_byte = 0;
    unsigned char second_byte = 0;
    // The second file is not read once the first fails; position stays at the failed byte.
    if (!read_byte(first, position, &first_byte) || !read_byte(second, position, &second_byte)) {
      // Failed, or ended before the compare length: the bytes past it were never compared.
      fprintf(report, MSG_READ_FAILED, position);
      result = -1;
      break;
    }
    if (first_byte != second_byte) {
      ++differences;
      fprintf(report, MSG_DIFFERENCE, differences, position, static_cast<unsigned long>(position),
              first_byte, second_byte);
      // The loop breaks before ++position, so the total compared is the last difference's
      // position: 999 for a tenth difference at byte 999.
      if (differences == MAX_DIFF_BYTES) {
        fprintf(report, MSG_STOPPED, differences);
        result = 1;
        stopped = true;
        break;
      }
    }
    // Printed after the byte at each nonzero multiple of the interval is compared; position 0 is
    // skipped.
    if (position % PROGRESS_INTERVAL == 0 && position != 0) {
      const float percent =
          static_cast<float>(position) / static_cast<float>(compare_length) * 100.0f;
      fprintf(report, MSG_PROGRESS, position, static_cast<double>(percent), differences);
    }
  }

  // A read failure still reports the size gap, but a stop at the tolerance does not.
  if (!stopped && first_size != second_size) {
    fprintf(report, MSG_UNCOMPARED,
            first_size > second_size ? first_size - second_size : second_size - first_size);
  }
  fputs(MSG_DONE, report);
  fprintf(report, MSG_TOTAL_COMPARED, position);
  fprintf(report, MSG_DIFFERENCES_FOUND, differences);
  return result;
}
