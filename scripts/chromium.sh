# Headless Chromium for the page checks, sourced by each of them after it
# has defined `fail` and before it renders anything.

# Installs Chromium when it is missing (which needs root).
setctl_ensure_chromium() {
  [ -x /usr/bin/chromium ] && return 0
  [ "$(id -u)" -eq 0 ] || fail "chromium is missing (install it, or run this as root)"
  echo "installing: chromium" >&2
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq chromium >/dev/null
}

# Chromium with a profile of its own, removed after, and nothing it may do
# on its own (updates, sync, network); its messages go to $out/chromium.log.
chromium_run() {
  local profile status=0
  profile=$(mktemp -d)
  timeout 120 /usr/bin/chromium --headless --no-sandbox --disable-gpu --disable-quic \
    --no-first-run --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$profile" "$@" 2>"$out/chromium.log" || status=$?
  rm -rf "$profile"
  return "$status"
}
