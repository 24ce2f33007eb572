# Sourced by the benchmark scripts: the two seeded inputs of one size, one
# measurement of a command and the better of two. The scripts set build,
# data and seed.

# The two inputs for one size: the second starts halfway through the first,
# as a later fetch of the same thread does. Made again when the generator is newer.
fncInputs() {
  local chats=$1 first=$((chats / 2 + 1))
  local a="$data/chats-$chats-a.xml" b="$data/chats-$chats-b.xml"
  for pair in "$a 1" "$b $first"; do
    set -- $pair
    if [[ ! -s "$1" || "$build/bench/gen_comments" -nt "$1" ]]; then
      "$build/bench/gen_comments" "$chats" "$2" "$seed" "$1.tmp" && mv "$1.tmp" "$1"
    fi
  done
}

# Wall seconds and peak resident kB of one command, from GNU time.
fncMeasure() {
  local report
  report=$(mktemp)
  /usr/bin/time -v -o "$report" "$@" >/dev/null
  awk -F': ' '
    /Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i] }
    /Maximum resident set size/ { kb = $2 }
    END { printf "%.3f %d\n", s, kb }' "$report"
  rm -f "$report"
}

# The better of two measurements ("seconds kB"): the lower time.
fncBetter() {
  if [[ -z "$1" ]] || awk -v a="${2% *}" -v b="${1% *}" 'BEGIN { exit !(a < b) }'; then
    echo "$2"
  else
    echo "$1"
  fi
}
