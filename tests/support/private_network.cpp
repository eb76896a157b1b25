#include "private_network.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <vector>

#include <unistd.h>

namespace strovane::test {

void enterPrivateNetwork(char* argv[]) {
  if (std::getenv("STROVANE_IN_NETNS") != nullptr)
    return;
  // The tests' own script sets the namespace up; argv ends with its null.
  int count = 0;
  while (argv[count] != nullptr)
    ++count;
  std::vector<char*> args{const_cast<char*>(STROVANE_IN_NETNS_SCRIPT)};
  args.insert(args.end(), argv, argv + count + 1);
  ::execv(STROVANE_IN_NETNS_SCRIPT, args.data());
  std::fprintf(stderr, "%s: cannot run %s: %s\n", argv[0], STROVANE_IN_NETNS_SCRIPT, std::strerror(errno));
  std::exit(1);
}

}  // namespace strovane::test
