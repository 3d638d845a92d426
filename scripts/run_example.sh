#!/usr/bin/env bash
# Compiles a Kivo program with the built kvc and runs it when an executable
# comes out. While later phases are missing, kvc stops at the first phase
# that is not built and says which.
set -u
build=$1
file=$2
kvc="$build/bin/kvc"
name=$(basename "$file" .kv)
out="$build/examples/$name"
mkdir -p "$build/examples"
"$kvc" "$file" -o "$out" || exit $?
"$out"
