#!/bin/sh
# Runs a command in a network namespace of its own: loopback only, with broadcast and multicast routed to it,
# so that the tool's discovery broadcast and multicast reach a simulator here and go nowhere else; and in a mount
# namespace of its own, so that a test may mount a folder read-only without touching the machine's mounts.
# Already inside such a namespace (STROVANE_IN_NETNS set), it just runs the command.
set -eu
if [ -n "${STROVANE_IN_NETNS:-}" ]; then
  exec "$@"
fi
exec env STROVANE_IN_NETNS=1 unshare --net --mount --propagation private sh -c '
  ip link set lo up
  ip route replace 255.255.255.255/32 dev lo src 127.0.0.1
  ip route replace 224.0.0.0/4 dev lo src 127.0.0.1
  exec "$@"' sh "$@"
