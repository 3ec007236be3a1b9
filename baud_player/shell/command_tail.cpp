// The command tail: the words joined as DOS joins them, the file under a
// short alias when its name does not fit.
#include "shell/command_tail.h"

#include <cstddef>

namespace {

constexpr size_t kTailMax = 126;  // what the program segment prefix holds

}  // namespace

std::string CommandTailOf(const CommandLine& line, FileView* files) {
  auto join = [&](const std::string& file) {
    std::string tail;
    for (int i = line.first; i < line.argc; ++i) {
      tail += ' ';
      tail += i == line.first ? file : std::string(line.argv[i]);
    }
    return tail;
  };
  if (!line.HasFile()) return "";
  const std::string file = line.File();
  std::string tail = join(file);
  if (file.find_first_of(" \r") != std::string::npos || tail.size() > kTailMax) {
    const std::string alias = ShortAliasOf(file);
    files->AddAlias(alias, file);
    tail = join(alias);
  }
  if (tail.size() > kTailMax) {
    UsageError("the command line after the options is longer than " + std::to_string(kTailMax) +
               " characters");
  }
  return tail;
}
