/*
 * Wraps stdio and std::filesystem calls so that a failure comes back as nullptr, false or the
 * unchanged path; the filesystem queries take an error_code, so a failed lookup does not throw.
 */
#include "run/FileAccess.h"

#include <filesystem>
#include <system_error>

namespace run {

std::FILE* OpenStream(const char* path, const char* mode) { return std::fopen(path, mode); }

bool IsRegularFile(const char* path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

std::string LinkTarget(const char* path) {
  std::error_code error;
  // A failed query counts as no link, so a missing path comes back unchanged.
  if (!std::filesystem::is_symlink(path, error)) return path;
  const std::filesystem::path target = std::filesystem::canonical(path, error);
  // A dangling or looping link has no canonical form.
  return error ? std::string(path) : target.string();
}

std::FILE* OpenForReading(const char* path) {
  if (!IsRegularFile(path)) return nullptr;
  return std::fopen(path, "rb");
}

bool MeasureStream(std::FILE* stream, std::uint64_t* size) {
  static_assert(sizeof(long) >= 8, "stream positions must be 64-bit");
  if (std::fseek(stream, 0, SEEK_END) != 0) return false;
  const long end = std::ftell(stream);
  // *size is written only once the stream is back at its start.
  if (end < 0 || std::fseek(stream, 0, SEEK_SET) != 0) return false;
  *size = static_cast<std::uint64_t>(end);
  return true;
}

bool ReadExactly(std::FILE* stream, void* buffer, std::size_t count) {
  return count == 0 || std::fread(buffer, 1, count, stream) == count;
}

bool WritesSucceeded(std::FILE* stream) { return std::fflush(stream) == 0 && std::ferror(stream) == 0; }

bool CloseWritten(std::FILE* stream) {
  // This has to come before fclose, which ends the stream's life; fclose then runs even after a
  // failed write.
  const bool written = WritesSucceeded(stream);
  return std::fclose(stream) == 0 && written;
}

}  // namespace run
