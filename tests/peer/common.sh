# Shared by the peer test scripts: tool checks, PBM normalising, MacBinary.

# need TOOL...: exit 77 (skipped) naming the first tool that is missing.
need() {
  for t in "$@"; do
    if ! command -v "$t" >/dev/null 2>&1; then
      echo "SKIPPED: netpbm's $t is not installed (scripts/deps.sh installs netpbm)"
      exit 77
    fi
  done
}

# The raster of a PBM of 576 x 720 as raw P4 on stdout; fails on any other size.
normalise() {
  local out
  out=$(mktemp)
  pamtopnm <"$1" >"$out"
  if [ "$(head -c 11 "$out" | od -An -c | tr -d ' ')" != 'P4\n576720\n' ] ||
    [ "$(stat -c %s "$out")" -ne $((11 + 72 * 720)) ]; then
    echo "not a raw 576 x 720 PBM: $1" >&2
    rm -f "$out"
    return 1
  fi
  cat "$out"
  rm -f "$out"
}

# The 720 rows of a raw P4 576 x 720 file, without its header.
rows() { tail -c $((72 * 720)) "$1"; }

# A 128-byte MacBinary header for the data fork $1 (file type "PNTG",
# creator "MPNT", name "picture"), then the data fork, on stdout.
macbinary() {
  local len
  len=$(stat -c %s "$1")
  {
    printf '\000\007picture'
    head -c $((65 - 9)) /dev/zero
    printf 'PNTGMPNT'
    head -c $((83 - 73)) /dev/zero
    printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $(((len >> 24) & 255)) $(((len >> 16) & 255)) \
      $(((len >> 8) & 255)) $((len & 255)))"
    head -c $((128 - 87)) /dev/zero
    cat "$1"
  }
}
