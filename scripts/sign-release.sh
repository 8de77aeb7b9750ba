#!/usr/bin/env bash
# Makes a signed release of a built program: the update package, its minisign signature and the
# manifest that the updater reads.
#
#   bash scripts/sign-release.sh --version 1.0.1 --program build-release/talvex \
#     --secret-key ~/talvex-release.key --base-url https://HOST/storage/v1/object/public/releases/ \
#     --out release [--notes "What changed"] [--target linux-x86_64]
#
# writes
#   <out>/<version>/talvex-<version>-<target>.tar.gz          the package: the program at its top
#   <out>/<version>/talvex-<version>-<target>.tar.gz.minisig  its signature
#   <out>/latest/latest.json                                   the manifest offering it
# The signature's trusted comment names the package's file and the version
# ("timestamp:<seconds>\tfile:<package>\tversion:<version>"): the program installs a package only
# when the manifest offers exactly that version and file, and the version is newer than its own.
# minisign asks for the key's password when it has one.
set -euo pipefail

usage() {
  sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

version="" program="" key="" base_url="" out="" notes="" target="linux-$(uname -m)"
while [ $# -gt 0 ]; do
  case "$1" in
    --version) version="${2:?}"; shift 2 ;;
    --program) program="${2:?}"; shift 2 ;;
    --secret-key) key="${2:?}"; shift 2 ;;
    --base-url) base_url="${2:?}"; shift 2 ;;
    --out) out="${2:?}"; shift 2 ;;
    --notes) notes="${2:?}"; shift 2 ;;
    --target) target="${2:?}"; shift 2 ;;
    *) usage ;;
  esac
done
[ -n "$version" ] && [ -n "$program" ] && [ -n "$key" ] && [ -n "$base_url" ] && [ -n "$out" ] ||
  usage
[ -x "$program" ] || { echo "sign-release: $program is not an executable program" >&2; exit 1; }
command -v minisign >/dev/null || { echo "sign-release: minisign is not installed" >&2; exit 1; }
version="${version#v}"
case "$base_url" in */) ;; *) base_url="$base_url/" ;; esac

file="talvex-$version-$target.tar.gz"
mkdir -p "$out/$version" "$out/latest"
package="$out/$version/$file"

# The package holds the program under the name it has in the install folder.
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
cp "$program" "$stage/talvex"
chmod 0755 "$stage/talvex"
tar -C "$stage" --owner=0 --group=0 --numeric-owner -czf "$package" talvex

comment="$(printf 'timestamp:%s\tfile:%s\tversion:%s' "$(date +%s)" "$file" "$version")"
minisign -S -s "$key" -m "$package" -x "$package.minisig" -t "$comment"

python3 - "$out/latest/latest.json" "$version" "$notes" "$target" "$package.minisig" \
  "$base_url$version/$file" <<'EOF'
import base64, datetime, json, os, sys
path, version, notes, target, signature, url = sys.argv[1:]
with open(signature, 'rb') as f:
    encoded = base64.b64encode(f.read()).decode()
manifest = {
    'version': version,
    'notes': notes or None,
    'pub_date': datetime.datetime.now(datetime.timezone.utc).strftime('%Y-%m-%dT%H:%M:%SZ'),
    'platforms': {target: {'signature': encoded, 'url': url}},
}
with open(path + '.tmp', 'w') as f:
    json.dump(manifest, f, indent=2)
os.replace(path + '.tmp', path)
EOF
echo "sign-release: $package, its signature and $out/latest/latest.json"
