#!/usr/bin/env bash
# Runs the plain test suite on another Debian release, in a chroot made with debootstrap,
# from a clean clone of this checkout. The chroot is kept between runs, outside the clone
# (MORVELLA_CHROOT_CACHE, default /var/cache/morvella-chroots), so that a second run costs
# the build and the suite; the set-up script inside it installs what is missing.
#
# Usage (as root): scripts/test-on-debian.sh bookworm|trixie|sid [CTEST_ARGUMENTS...]
#                  scripts/test-on-debian.sh --bare bookworm|trixie|sid
# With CTest's arguments (-R test_keyboard --repeat until-fail:10, say) it builds and runs
# only those tests, with the same mounts, instead of the whole plain suite.
# With --bare it runs the README's first command as a new user does, in a chroot that is
# each time a new copy of debootstrap's minimal install (kept as a tarball): `./scripts/run.sh
# --version` prints the version, then, with an X server installed after the build, the
# viewer's window appears, and Ctrl+Q, typed from outside the chroot, ends it with status 0.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
usage="usage: $0 [--bare] bookworm|trixie|sid [CTEST_ARGUMENTS...]"
bare=false
if [ "${1:-}" = "--bare" ]; then
    bare=true
    shift
fi
release=${1:?$usage}
shift
case $release in
    bookworm | trixie | sid) ;;
    *) echo "$0: unknown release $release" >&2; exit 2 ;;
esac
[ "$(id -u)" -eq 0 ] || { echo "$0: debootstrap and chroot need root" >&2; exit 2; }
mirror=${MORVELLA_DEBIAN_MIRROR:-http://deb.debian.org/debian}
cache=${MORVELLA_CHROOT_CACHE:-/var/cache/morvella-chroots}

scripts/setup.sh --chroot

# A minimal install of the release in $1.
debootstrap_into() {
    debootstrap --variant=minbase "$release" "$1" "$mirror" >/dev/null
    # The archive that serves sid here is a snapshot whose Release file is past its
    # Valid-Until date; apt would refuse it as possibly replayed.
    echo 'Acquire::Check-Valid-Until "false";' > "$1/etc/apt/apt.conf.d/99morvella"
}

mounts=()
started=()
chroot_dir=
fresh=
cleanup() {
    local i
    for pid in "${started[@]}"; do
        { kill "$pid" && wait "$pid"; } 2>/dev/null || true
    done
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        umount -l "${mounts[i]}" 2>/dev/null || true
    done
    [ -z "$fresh" ] || rm -rf --one-file-system "$fresh"
    [ -n "$chroot_dir" ] || return 0
    if $bare; then
        # Never through a mount that is still there: /dev is the host's.
        if ! grep -qF " $chroot_dir/" /proc/self/mountinfo; then
            rm -rf --one-file-system "$chroot_dir"
        fi
    else
        rm -rf "$chroot_dir/root/morvella"
    fi
}
trap cleanup EXIT
mount_into() {
    mount "$@" && mounts+=("${!#}")
}

if $bare; then
    # Only what debootstrap made is kept; every run installs the rest anew. apt's
    # downloads are kept too, outside the chroot, so that a second run fetches nothing.
    minimal=$cache/minimal/$release.tar
    if [ ! -f "$minimal" ] || [ "$(cat "$minimal.made" 2>/dev/null)" != "$release $mirror" ]; then
        echo "Making a minimal $release install in $minimal"
        mkdir -p "$cache/minimal"
        fresh=$(mktemp -d "$cache/minimal/$release.XXXXXX")
        debootstrap_into "$fresh"
        tar -C "$fresh" -cf "$minimal.part" .
        rm -rf --one-file-system "$fresh"
        fresh=
        mv "$minimal.part" "$minimal"
        echo "$release $mirror" > "$minimal.made"
    fi
    chroot_dir=$(mktemp -d "$cache/bare-$release.XXXXXX")
    tar -C "$chroot_dir" -xf "$minimal"
    mkdir -p "$cache/minimal/$release-debs"
    mount_into --bind "$cache/minimal/$release-debs" "$chroot_dir/var/cache/apt/archives"
else
    chroot_dir=$cache/$release
    stamp=$chroot_dir/etc/morvella-chroot
    # A chroot is reused only if it was made to the end, for this release and this mirror.
    if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$release $mirror" ]; then
        echo "Making a $release chroot in $chroot_dir"
        rm -rf "$chroot_dir"
        mkdir -p "$cache"
        debootstrap_into "$chroot_dir"
        echo "$release $mirror" > "$stamp"
    fi
fi

# The chroot's root is a mount of its own, as a booted system's is: a mount namespace made
# inside it (the tests' spacenavd, the viewer beside it) makes / private, which the kernel
# refuses (EINVAL) where / is only a directory of the host's root.
mount_into --rbind "$chroot_dir" "$chroot_dir"
mount_into -t proc proc "$chroot_dir/proc"
mount_into --rbind /dev "$chroot_dir/dev"
mount_into -t tmpfs tmpfs "$chroot_dir/tmp"
cp /etc/resolv.conf "$chroot_dir/etc/resolv.conf"

rm -rf "$chroot_dir/root/morvella"
git clone -q --no-hardlinks "$root" "$chroot_dir/root/morvella"
# A command as the array, for what runs in the background: started as a function it would
# run in a subshell of its own, and $! would be that shell, not the command.
chrooted=(chroot "$chroot_dir" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin
          LANG=C.UTF-8)
in_chroot() {
    "${chrooted[@]}" "$@"
}

if ! $bare; then
    command="scripts/test.sh plain"
    if [ $# -gt 0 ]; then
        command="scripts/setup.sh --test && scripts/build.sh -DBUILD_TESTING=ON &&
                 cd build && ctest --output-on-failure $(printf '%q ' "$@")"
    fi
    in_chroot /bin/bash -c "cd /root/morvella && $command"
    exit
fi

fail() {
    echo "FAILED first run on $release: $*" >&2
    exit 1
}
# Polls "$@" until it succeeds, for up to $limit seconds: only a fault takes that long.
limit=60
poll() {
    local end=$((SECONDS + limit))
    until "$@"; do
        [ $SECONDS -lt $end ] || return 1
        sleep 0.2
    done
}

version=$(sed -n 's/^project(morvella VERSION \([^ ]*\).*/\1/p' CMakeLists.txt)
log=$chroot_dir/tmp/first-run.log
in_chroot /bin/bash -c "cd /root/morvella && ./scripts/run.sh --version" > "$log" 2>&1 ||
    { cat "$log"; fail "./scripts/run.sh --version exited with status $?"; }
[ "$(tail -n 1 "$log")" = "morvella $version" ] ||
    { cat "$log"; fail "./scripts/run.sh --version did not print 'morvella $version'"; }
echo "$release: ./scripts/run.sh --version printed '$(tail -n 1 "$log")'"

# An X server, as a desktop has one, and the viewer on it; the host's xdotool reaches the
# server by its abstract socket.
in_chroot apt-get install -y -q --no-install-recommends xvfb > "$log" 2>&1 ||
    { cat "$log"; fail "xvfb did not install"; }
"${chrooted[@]}" Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp \
    3> "$chroot_dir/tmp/display" 2> "$chroot_dir/tmp/xvfb.log" &
started+=($!)
poll test -s "$chroot_dir/tmp/display" || fail "Xvfb did not start: $(cat "$chroot_dir/tmp/xvfb.log")"
display=:$(cat "$chroot_dir/tmp/display")
"${chrooted[@]}" DISPLAY="$display" /bin/bash -c "cd /root/morvella && exec ./scripts/run.sh" \
    > "$log" 2>&1 &
viewer=$!
started+=($viewer)
shown() {
    kill -0 "$viewer" 2>/dev/null || return 0
    window=$(DISPLAY=$display xdotool search --onlyvisible --name '^Object viewer$' 2>/dev/null |
             head -n 1)
    [ -n "$window" ]
}
window=
poll shown && [ -n "$window" ] ||
    { cat "$log"; fail "the window \"Object viewer\" did not appear"; }
echo "$release: the window \"Object viewer\" appeared"
DISPLAY=$display xdotool windowfocus --sync "$window" key ctrl+q
ended() { ! kill -0 "$viewer" 2>/dev/null; }
poll ended || { cat "$log"; fail "the viewer did not end after Ctrl+Q"; }
status=0
wait "$viewer" || status=$?
started=("${started[@]/$viewer}")
[ $status -eq 0 ] || { cat "$log"; fail "the viewer exited with status $status"; }
echo "$release: Ctrl+Q closed it, exit status 0"
