#include "src/historian/backend/source_file.h"

#include "src/platform/error.h"

namespace quorvel {

std::string ReadSourceDescriptionText(Env& env, const std::string& file, std::uint64_t max_bytes) {
  if (!env.PathExists(file)) throw Error("source " + file + ": the file does not exist");
  try {
    return env.ReadRegularFile(file, max_bytes);
  } catch (const FileRefused& e) {
    throw Error("source " + file + ": " + e.reason() + "; a source description is a text file of " +
                "at most " + ByteSizeText(max_bytes));
  } catch (const Error& e) {
    throw Error("source " + file + ": " + std::string(e.description()));
  }
}

}  // namespace quorvel
