// The engine's web content processes that belong to this test process, found
// through /proc's parent links (the sandbox launcher may stand between).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kelmora::test {

// Each web content process under this one, with the names of the processes
// between it and this one (nearest first).
std::map<int, std::vector<std::string>> web_processes();

}  // namespace kelmora::test
