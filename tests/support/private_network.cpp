#include "private_network.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>

#include <unistd.h>

namespace strovane::test {

void enterPrivateNetwork(char* argv[]) {
  if (std::getenv("STROVANE_IN_NETNS") != nullptr)
    return;
  static const char script[] =
      "ip link set lo up && ip route replace 255.255.255.255/32 dev lo src 127.0.0.1 && "
      "ip route replace 224.0.0.0/4 dev lo src 127.0.0.1 && exec \"$@\"";
  int count = 0;
  while (argv[count] != nullptr)
    ++count;
  // unshare --net sh -c SCRIPT sh ARGV... and the closing null
  char** args = static_cast<char**>(std::calloc(size_t(count) + 7, sizeof(char*)));
  const char* head[] = {"unshare", "--net", "sh", "-c", script, "sh"};
  for (int i = 0; i < 6; ++i)
    args[i] = const_cast<char*>(head[i]);
  for (int i = 0; i < count; ++i)
    args[6 + i] = argv[i];
  ::setenv("STROVANE_IN_NETNS", "1", 1);
  ::execvp("unshare", args);
  std::fprintf(stderr, "%s: cannot run unshare --net (root is needed): %s\n", argv[0], std::strerror(errno));
  std::exit(1);
}

}  // namespace strovane::test
