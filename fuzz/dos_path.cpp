// The DOS path lookup over a directory tree made from the input (names that
// differ only in case, dots, long names, links into the tree, out of it and to
// nowhere), for a DOS path from the same input on a drive mapped to the tree
// or relative to it. Without ".." the host path never leaves the tree; it has
// one part for each of the DOS path's, each the same name but for case; and
// where a directory on the way holds the name in any case, the part is a name
// that directory holds.
#include <dirent.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos/files.h"
#include "support/kit_session.h"

namespace {

namespace fs = std::filesystem;
using fuzzsupport::Fail;

const std::string& Root() {
  static const std::string root = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/daytally-fuzz-path-XXXXXX";
    if (!::mkdtemp(dir.data())) Fail("cannot make a directory in " + dir);
    static const std::string removal = "rm -rf '" + dir + "'";
    std::atexit([] { std::system(removal.c_str()); });
    ::setenv("DOOR_DRIVE_T", (dir + "/tree").c_str(), 1);
    return dir + "/tree";
  }();
  return root;
}

// A name from a small alphabet, so that the lookup's cases meet: the same
// letters in either case, dots, a long name now and then.
std::string Name(FuzzedDataProvider& in) {
  static constexpr char kLetters[] = "aAbBcC.~_ -1";
  const std::size_t length = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::size_t>(1, 4)
                                              : in.ConsumeIntegralInRange<std::size_t>(5, 40);
  std::string name;
  for (std::size_t i = 0; i < length; ++i) name += kLetters[in.ConsumeIntegralInRange<std::size_t>(0, 11)];
  return name;
}

void MakeTree(FuzzedDataProvider& in) {
  std::error_code ec;
  fs::remove_all(Root(), ec);
  fs::create_directory(Root());
  std::vector<std::string> dirs{Root()};
  const int entries = in.ConsumeIntegralInRange(0, 12);
  for (int i = 0; i < entries; ++i) {
    const std::string& parent = dirs[in.ConsumeIntegralInRange<std::size_t>(0, dirs.size() - 1)];
    const std::string name = Name(in);
    if (name == "." || name == "..") continue;
    const std::string path = parent + "/" + name;
    switch (in.ConsumeIntegralInRange(0, 4)) {
      case 0:
        if (::mkdir(path.c_str(), 0755) == 0) dirs.push_back(path);
        break;
      case 1: std::ofstream(path) << "x"; break;
      case 2: ::symlink(dirs[in.ConsumeIntegralInRange<std::size_t>(0, dirs.size() - 1)].c_str(), path.c_str()); break;
      case 3: ::symlink("/", path.c_str()); break;
      case 4: ::symlink("nowhere", path.c_str()); break;
    }
  }
}

std::vector<std::string> Parts(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      if (!part.empty()) parts.push_back(std::exchange(part, {}));
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

bool Holds(const std::string& dir, const std::string& name, bool ignoringCase) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent* e = ::readdir(d))
    if (ignoringCase ? ::strcasecmp(e->d_name, name.c_str()) == 0 : name == e->d_name) found = true;
  ::closedir(d);
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  Root();
  const bool onDrive = in.ConsumeBool();
  MakeTree(in);
  const std::string dosPath = in.ConsumeRandomLengthString(200);
  if (dosPath.find('\0') != std::string::npos) return 0;
  const std::vector<std::string> parts = Parts(dosPath);
  // From the drive's root, or relative to the tree as the working directory.
  std::string dosText, base;
  if (onDrive) {
    dosText = "T:\\" + dosPath;
    base = Root() + "/";
  } else {
    if (::chdir(Root().c_str()) != 0) Fail("cannot enter the tree");
    if (!dosPath.empty() && (dosPath[0] == '\\' || dosPath[0] == '/' || (dosPath.size() >= 2 && dosPath[1] == ':')))
      return 0;  // not relative after all
    dosText = dosPath;
  }
  for (const bool create : {false, true}) {
    const std::string host = create ? platform::dos::HostPathForCreate(dosText) : platform::dos::HostPath(dosText);
    if (std::find(parts.begin(), parts.end(), "..") != parts.end()) continue;
    if (!host.starts_with(base)) Fail("\"" + dosText + "\" leaves the tree: " + host);
    const std::string rest = host.substr(base.size());
    if (rest.starts_with('/')) Fail("\"" + dosText + "\" leaves the tree: " + host);
    const std::vector<std::string> got = Parts(rest == "." && parts.empty() ? "" : rest);
    if (got.size() != parts.size()) Fail("\"" + dosText + "\" has another number of parts: " + host);
    std::string dir = onDrive ? Root() : ".";
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (::strcasecmp(got[i].c_str(), parts[i].c_str()) != 0) Fail("\"" + dosText + "\" is another name: " + host);
      if (parts[i] != "." && Holds(dir, parts[i], true) && !Holds(dir, got[i], false))
        Fail("\"" + dosText + "\": " + got[i] + " is not in " + dir + ", which has it in another case");
      dir += "/" + got[i];
    }
  }
  return 0;
}
