# Sourced first (with the test's arguments) by a test that needs the build's backend address
# (127.0.0.1:54321) to itself: runs the test again in a network namespace of its own, or reports it
# skipped (77) where the machine gives none.
if [[ -z "${TALVEX_PRIVATE_NETWORK:-}" ]]; then
  if [[ $(id -u) -eq 0 ]]; then private=(unshare -n); else private=(unshare -rn); fi
  if ! "${private[@]}" true 2>/dev/null; then
    echo "skipped: this machine gives no private network namespace (unshare -n)"
    exit 77
  fi
  exec "${private[@]}" env TALVEX_PRIVATE_NETWORK=1 bash "$0" "$@"
fi
ip link set lo up
