/*
 * Looks up an environment variable without regard to case: the exact name is asked for first, and
 * only then is environ walked, where the first entry that matches wins.
 */
#include "os/environment.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace upleech {

namespace {

bool NameMatches(const std::string& name, const char* entry) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (entry[i] == '\0' || entry[i] == '=') return false;
    if (std::tolower(static_cast<unsigned char>(name[i])) !=
        std::tolower(static_cast<unsigned char>(entry[i])))
      return false;
  }
  // The "=" must follow at once, so "PATH" does not match an entry "PATHEXT=...".
  return entry[name.size()] == '=';
}

}  // namespace

std::string GetEnvironment(const std::string& name) {
  if (name.empty() || name.find('=') != std::string::npos) return "";
  if (const char* exact = std::getenv(name.c_str())) return exact;
  for (char** entry = environ; entry && *entry; ++entry) {
    if (NameMatches(name, *entry)) return *entry + name.size() + 1;
  }
  return "";
}

}  // namespace upleech
