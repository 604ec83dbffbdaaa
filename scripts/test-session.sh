#!/bin/bash
# Runs a command inside a throw-away desktop session: temporary HOME and XDG
# directories and an unlocked keyring, so tests never touch the user's own files.
set -eu
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch"/{home,runtime,cache,config,data,state}
chmod 700 "$scratch/runtime"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime" XDG_CACHE_HOME="$scratch/cache" \
       XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" XDG_STATE_HOME="$scratch/state"
# Creates and unlocks a "login" keyring, which becomes the default collection, without a prompt.
eval "$(printf '%s' norvel-test | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL
"$@"
