# Sourced by the benchmark scripts: the two seeded inputs of one size, a
# series of fetches, the lists of NG patterns, one measurement of a command,
# the better of two and the middle of many. The scripts set build, data and
# seed.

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

# Fetch k (from 0) of a series: 1,000 chats numbered from k * 800 + 1, so
# that each overlaps the one before by 200, under $data/many. Made again when
# the generator is newer; prints its path.
fncFetch() {
  local path
  mkdir -p "$data/many"
  path=$(printf '%s/many/fetch-%04d.xml' "$data" "$1")
  if [[ ! -s "$path" || "$build/bench/gen_comments" -nt "$path" ]]; then
    "$build/bench/gen_comments" 1000 $(($1 * 800 + 1)) "$seed" "$path.tmp" && mv "$path.tmp" "$path"
  fi
  echo "$path"
}

# Four lists of NG patterns in the folder $1: none.txt (empty), plain.txt
# (100 words without regular-expression syntax), regex.txt (100 expressions)
# and mixed.txt (50 of each). NG words of the kind lists hold, each with one
# of five endings, none of them in the generated comments, so every comment
# meets all 100.
fncPatternLists() {
  local lists=$1 i word ending
  local words=(荒らし ネタバレ 死ね うざい つまらん 帰れ 氏ね キモい 消えろ 通報 宣伝 ステマ 工作員 自演 乙乙 下手くそ 飽きた オワコン ゴミ クソ)
  local endings=("" です だろ すぎ かよ)
  mkdir -p "$lists"
  : >"$lists/none.txt"
  : >"$lists/plain.txt"
  : >"$lists/regex.txt"
  for ((i = 0; i < 100; i++)); do
    word=${words[i % 20]} ending=${endings[i / 20]}
    printf '%s%s\n' "$word" "$ending" >>"$lists/plain.txt"
    case $((i % 4)) in
      0) printf '^%s%s\n' "$word" "$ending" ;;
      1) printf '%s%s$\n' "$word" "$ending" ;;
      2) printf '%s.?%s\n' "$word" "$ending" ;;
      3) printf '(%s|%s%s)+\n' "$word" "$word" "$ending" ;;
    esac >>"$lists/regex.txt"
  done
  { head -n 50 "$lists/plain.txt"; head -n 50 "$lists/regex.txt"; } >"$lists/mixed.txt"
}

# Wall seconds and peak resident kB of one command, from GNU time. What an
# earlier case wrote and did not sync (the lxml script's merged file) is
# put on the disk first: its writeback would otherwise run during this
# case, and a merge's own sync of its file waited for it, 0.2 s more.
fncMeasure() {
  local report
  report=$(mktemp)
  sync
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

# The middle of the numbers given (the mean of the two middle ones for an
# even count).
fncMedian() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%.3f\n", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
