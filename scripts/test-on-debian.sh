#!/usr/bin/env bash
# Runs the plain test suite on another Debian release, in a chroot made with debootstrap,
# from a clean clone of this checkout. The chroot is kept between runs, outside the clone
# (MORVELLA_CHROOT_CACHE, default /var/cache/morvella-chroots), so that a second run costs
# the build and the suite; the set-up script inside it installs what is missing.
#
# Usage (as root): scripts/test-on-debian.sh bookworm|trixie|sid [CTEST_ARGUMENTS...]
# With CTest's arguments (-R test_keyboard --repeat until-fail:10, say) it builds and runs
# only those tests, with the same mounts, instead of the whole plain suite.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
release=${1:?usage: $0 bookworm|trixie|sid [CTEST_ARGUMENTS...]}
shift
case $release in
    bookworm | trixie | sid) ;;
    *) echo "$0: unknown release $release" >&2; exit 2 ;;
esac
[ "$(id -u)" -eq 0 ] || { echo "$0: debootstrap and chroot need root" >&2; exit 2; }
mirror=${MORVELLA_DEBIAN_MIRROR:-http://deb.debian.org/debian}
cache=${MORVELLA_CHROOT_CACHE:-/var/cache/morvella-chroots}
chroot_dir=$cache/$release
stamp=$chroot_dir/etc/morvella-chroot

scripts/setup.sh --chroot

# A chroot is reused only if it was made to the end, for this release and this mirror.
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$release $mirror" ]; then
    echo "Making a $release chroot in $chroot_dir"
    rm -rf "$chroot_dir"
    mkdir -p "$cache"
    debootstrap --variant=minbase "$release" "$chroot_dir" "$mirror" >/dev/null
    # The archive that serves sid here is a snapshot whose Release file is past its
    # Valid-Until date; apt would refuse it as possibly replayed.
    echo 'Acquire::Check-Valid-Until "false";' > "$chroot_dir/etc/apt/apt.conf.d/99morvella"
    echo "$release $mirror" > "$stamp"
fi

mounts=()
cleanup() {
    local i
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        umount -l "${mounts[i]}" 2>/dev/null || true
    done
    rm -rf "$chroot_dir/root/morvella"
}
trap cleanup EXIT
mount_into() {
    mount "$@" && mounts+=("${!#}")
}
mount_into -t proc proc "$chroot_dir/proc"
mount_into --rbind /dev "$chroot_dir/dev"
mount_into -t tmpfs tmpfs "$chroot_dir/tmp"
cp /etc/resolv.conf "$chroot_dir/etc/resolv.conf"

rm -rf "$chroot_dir/root/morvella"
git clone -q --no-hardlinks "$root" "$chroot_dir/root/morvella"
command="scripts/test.sh plain"
if [ $# -gt 0 ]; then
    command="scripts/setup.sh --test && scripts/build.sh -DBUILD_TESTING=ON &&
             cd build && ctest --output-on-failure $(printf '%q ' "$@")"
fi
chroot "$chroot_dir" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 /bin/bash -c "cd /root/morvella && $command"
