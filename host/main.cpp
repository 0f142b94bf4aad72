#include <iostream>
#include <string>
#include <vector>

#include "host/verb_table.h"

int main(int argc, char** argv) {
  tarnwick::host::VerbTable table;
  tarnwick::host::installControlPipeHooks();
  tarnwick::host::addFoundationVerbs(table);
  tarnwick::host::addAgentVerbs(table);
  std::vector<std::string> args(argv + 1, argv + argc);
  return table.dispatch(args, std::cin, std::cout, std::cerr);
}
