/*
 * Takes one snapshot of /proc, noting the parent and name of each process it can read. From each
 * web content process in it, the parent links are then climbed towards this process, collecting
 * names on the way. A process whose climb arrives here is returned with those names; one that
 * belongs to another program is left out.
 */
#include "engine/support/web_processes.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kelmora::test {
namespace {

struct ProcInfo {
  int ppid = 0;
  std::string comm;
};

std::map<int, ProcInfo> process_table() {
  std::map<int, ProcInfo> table;
  DIR* proc = opendir("/proc");
  if (!proc) return table;
  while (dirent* entry = readdir(proc)) {
    const int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The name is in parentheses and may itself hold spaces or ')'.
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    ProcInfo info;
    info.comm = line.substr(open + 1, close - open - 1);
    // close + 2 steps over the ')' and the space behind it: "12 (a b) S 7 ..." leaves "S 7 ...",
    // so the state is S and the parent 7.
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    rest >> state >> info.ppid;
    table[pid] = info;
  }
  closedir(proc);
  return table;
}

}  // namespace

std::map<int, std::vector<std::string>> web_processes() {
  const auto table = process_table();
  std::map<int, std::vector<std::string>> out;
  const int self = getpid();
  for (const auto& [pid, info] : table) {
    // The kernel keeps 15 characters of a name, which cuts the last letter of WebKitWebProcess.
    if (info.comm.rfind("WebKitWebProces", 0) != 0) continue;
    std::vector<std::string> chain;
    // Ends without a result at pid 1 or at a parent that the snapshot lacks.
    for (int p = info.ppid; p > 1 && table.count(p); p = table.at(p).ppid) {
      if (p == self) {
        out[pid] = chain;
        break;
      }
      chain.push_back(table.at(p).comm);
    }
  }
  return out;
}

}  // namespace kelmora::test
