#include "support/listening.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace support {

namespace {

namespace fs = std::filesystem;

// The inodes of the sockets pid has open ("socket:[12345]" links in its fd directory).
std::set<unsigned long> socket_inodes(pid_t pid) {
  std::set<unsigned long> inodes;
  std::error_code error;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::string target = fs::read_symlink(fd.path(), error).string();
    if (!error && target.rfind("socket:[", 0) == 0) inodes.insert(std::stoul(target.substr(8)));
  }
  return inodes;
}

// One table of /proc/PID/net (tcp or tcp6) holds a listening socket on port
// whose inode is one of inodes. A row reads "sl local:PORT remote st ... inode".
bool table_lists(const fs::path& table, int port, const std::set<unsigned long>& inodes) {
  constexpr const char* kListen = "0A";
  std::ifstream rows(table);
  std::string row;
  std::getline(rows, row);  // the header
  while (std::getline(rows, row)) {
    std::istringstream fields(row);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    if (!fields || state != kListen) continue;
    const auto colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    if (std::stoi(local.substr(colon + 1), nullptr, 16) == port && inodes.count(inode) != 0)
      return true;
  }
  return false;
}

}  // namespace

bool listens_on(pid_t pid, int port) {
  const std::set<unsigned long> inodes = socket_inodes(pid);
  if (inodes.empty()) return false;
  const fs::path net = "/proc/" + std::to_string(pid) + "/net";
  return table_lists(net / "tcp", port, inodes) || table_lists(net / "tcp6", port, inodes);
}

}  // namespace support
