#pragma once
// Opening a file at a name in a directory others may write. Whatever is
// placed at the name (a FIFO, a device, a link) must neither block the open
// nor take bytes meant for a file.

#include <sys/types.h>

#include <string>
#include <string_view>

namespace platform::host::hostfile {

// A symbolic link at the name: followed, as for files only read (a board may
// keep its files elsewhere), or refused, as for files written, where a link
// would send the door's bytes into any file its user may write.
enum class AtLink { kFollow, kRefuse };

struct Opened {
  int fd = -1;
  int err = 0;         // the errno of the failure: EACCES for a refused kind of file
  std::string reason;  // the host's reason in the sysop's terms, when fd < 0
};

// Opens `name` relative to `dirfd` (AT_FDCWD: the working directory) with
// `flags` (O_CREAT takes `mode`). The open never waits, being non-blocking,
// so a FIFO without a writer or reader cannot hold it; a descriptor that
// is not a regular file is closed again and refused. O_NONBLOCK stays set:
// it changes nothing for a regular file.
Opened OpenRegular(int dirfd, const char* name, int flags, AtLink atLink, mode_t mode = 0666);

// OpenRegular without the look at what was opened, for a record read from
// the start of the file in one pread(2), which a FIFO, a terminal, a socket
// and a directory refuse: the reader looks at the file only when that read
// fails or comes short.
Opened OpenUnlooked(int dirfd, const char* name, int flags, AtLink atLink, mode_t mode = 0666);

// "not a regular file (a FIFO)", for the kind of file `mode` gives.
std::string NotRegular(mode_t mode);

// The reason a link at a name the door writes is refused.
inline constexpr std::string_view kLinkRefused = "a symbolic link, which the door does not write through";

}  // namespace platform::host::hostfile
