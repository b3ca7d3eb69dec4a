#!/usr/bin/env bash
# Quick start: installs what is missing, builds, makes a small synthetic NSRL release (a
# minimal database, a full database and a delta SQL file) and converts it into both formats.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh

sample=build/sample
mkdir -p "$sample/out"
gen=build/bench/quorvane_genrelease
exe=build/app/quorvane
[ -f "$sample/RDS_sample_minimal.db" ] || "$gen" --kind minimal --rows 20000 --seed 1 --out "$sample/RDS_sample_minimal.db"
[ -f "$sample/RDS_sample.db" ] || "$gen" --kind full --rows 20000 --seed 2 --out "$sample/RDS_sample.db"
[ -f "$sample/RDS_sample_minimal_delta.sql" ] || "$gen" --kind delta --rows 20000 --seed 3 --out "$sample/RDS_sample_minimal_delta.sql"

run() { echo "+ quorvane $*"; "$exe" "$@" | tail -n 3; }
run "$sample/RDS_sample_minimal.db" "$sample/out/minimal_md5" md5 text
run "$sample/RDS_sample_minimal.db" "$sample/out/minimal_md5" md5 json
run "$sample/RDS_sample.db" "$sample/out/full_sha1_dedup" sha1 text --dedup
run "$sample/RDS_sample.db" "$sample/out/full_sha1_dedup" sha1 json --dedup
run "$sample/RDS_sample_minimal_delta.sql" "$sample/out/delta_md5" md5 text
run "$sample/RDS_sample_minimal_delta.sql" "$sample/out/delta_md5" md5 json

echo
echo "Sample release: $sample"
echo "Outputs:"
ls -l "$sample/out"
echo "Run log: build/app/Tallyhash_$(date +%Y%m%d).log"
