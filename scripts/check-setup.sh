#!/bin/sh
# check-setup.sh         exits 0 when `make` and `make test` find all they
#                        need, else names the missing packages and exits 1
#                        (the Makefile then runs setup.sh);
# check-setup.sh bench   the same for what `make bench` needs on top;
# check-setup.sh record  writes the installed peers' versions into
#                        tested-versions, once make test has passed with them.
# A peer whose version differs from tested-versions gets a warning, not a
# refusal: the tests may well pass with it, they only have not yet.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
deps="$root/build/deps"
tested="$root/scripts/tested-versions"
. "$root/scripts/packages.sh"

# The peers of tested-versions, one "package version" line each.
tested_peers() {
    grep -v '^#' "$tested" | grep -v '^ *$'
}

case "${1:-}" in
    "")
        missing="$(missing_packages $BUILD_PACKAGES)$(missing_unpacked)"
        tested_peers | while read -r package version; do
            have=$(peer_version "$package")
            if [ -n "$have" ] && [ "$have" != "$version" ]; then
                echo "check-setup: warning: $package $have is installed; make test last passed with $version" >&2
            fi
        done
        ;;
    bench)
        missing=$(missing_packages $BENCH_PACKAGES)
        ;;
    record)
        { grep '^#' "$tested"
          tested_peers | while read -r package version; do
              have=$(peer_version "$package")
              if [ -z "$have" ]; then
                  echo "check-setup: $package is not installed" >&2
                  exit 1
              fi
              echo "$package $have"
          done
        } > "$tested.new" && mv "$tested.new" "$tested"
        status=$?
        rm -f "$tested.new"
        exit $status
        ;;
    *)
        echo "usage: check-setup.sh [bench|record]" >&2
        exit 2
        ;;
esac

if [ -n "$missing" ]; then
    echo "check-setup: missing packages: ${missing% }"
    exit 1
fi
