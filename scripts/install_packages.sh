#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages named as arguments with apt-get (through sudo when not root).
# Nothing happens when no package is named, so callers pass only what they found missing.
set -euo pipefail
(($# == 0)) && exit 0
sudo=""
[[ $(id -u) -ne 0 ]] && sudo="sudo"
echo "Installing $* ..."
# Another apt-get at work (a second build, the system's own updates) holds dpkg's lock: wait for
# it rather than fail.
lock=(-o DPkg::Lock::Timeout=900)
$sudo apt-get "${lock[@]}" update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get "${lock[@]}" install -y -qq "$@" >/dev/null
