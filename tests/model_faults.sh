#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Shows which tests catch deliberate one-line faults in the rules of the model and of the coding
# loops: each fault is applied with sed to a scratch copy of the sources (the tree itself is never
# touched), the tests are rebuilt and run, and for each fault the script prints the lines it
# changed, the tests that failed with the cases that failed in them, and the earliest symbol at
# which the side-by-side run of the fast model and the reference parted.
#   tests/model_faults.sh [SOURCE_DIR]     SOURCE_DIR defaults to this tree; JOBS=n builds with n
#                                          jobs; FAULTS=PATTERN keeps the faults whose names match
# Every pattern must still change its file, whatever FAULTS keeps: one that no longer matches (the
# code it aims at has changed) stops the script before anything is built. Exit status 1 as well
# when a fault kept is caught by no test. The tests that the source tree lacks (an older tree) are
# left out of its table.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "${1:-$here/..}" && pwd)
jobs=${JOBS:-8}
work=$(mktemp -d "${TMPDIR:-/tmp}/model_faults.XXXXXX")
trap 'rm -rf "$work"' EXIT

# name <TAB> file <TAB> sed script (basic regular expressions; & is escaped in replacements).
faults=$(
  cat <<'EOF'
the limit test < becomes <=	core/model_parts.h	s/{ return total < TOTAL_LIMIT; }/{ return total <= TOTAL_LIMIT; }/
a 16-bit running sum that wraps	core/model.cpp	/^inline int32_t node_total/,/^}/s/    int32_t sum = node_sum(n);/    int16_t sum = node_sum(n);/
one halving where two are due	core/model.cpp	/^inline int32_t node_total/,/^}/{s/for (;;) {/for (int pass = 0;; ++pass) {/;s/if (total_below_limit(total)) {/if (total_below_limit(total) || pass == 1) {/}
the last entry is marked as seen too	core/model_parts.h	s/  return std::min(scan::counts_nonzero(counts, k), k - 1);/  return scan::counts_nonzero(counts, k);/
the swap rule off by one (entry 1 never swaps with entry 0)	core/model_parts.h	s/if (j > 0 && e.counts\[j - 1\] == c) j = scan::counts_run_front/if (j > 1 \&\& e.counts[j - 1] == c) j = scan::counts_run_front/
ageing skipped at the highest order	core/model_parts.h	s/if (n->generation != model.age_count && n->generation != NEVER_AGED) node_catch_up/if (n->generation != model.age_count \&\& n->generation != NEVER_AGED \&\& (n->entry_count \& TOP_NODE) == 0) node_catch_up/
ageing skipped at order 0	core/model_parts.h	s/if (n->generation != model.age_count && n->generation != NEVER_AGED) node_catch_up/if (n->generation != model.age_count \&\& n->generation != NEVER_AGED \&\& n != node_at(model, model.chain_slots[2])) node_catch_up/
the escape formula takes the number of entries	core/model_parts.h	/^constexpr std::array<uint8_t, 257> make_spreads/,/^}/s/    const uint32_t last = entries - 1;/    const uint32_t last = entries;/
a count halves at 254	core/model_parts.h	s/if (e.counts\[j\] == 255) node_halve/if (e.counts[j] == 254) node_halve/
a count held in the node halves at 254	core/model_parts.h	s/if (++\*count == 255) \*count = 127;/if (++*count == 254) *count = 127;/
halving rounds up	core/model.cpp	/^void node_halve/,/^}/s/counts\[i\] >>= 1;/counts[i] = static_cast<uint8_t>((counts[i] + 1) >> 1);/
order -2 excludes the codes 1 and 2	core/model.cpp	s/p.excluding = model.coding_order != -2 && model.seen_any;/p.excluding = model.seen_any;/
an entry with count 0 is found (first lookups)	core/model_parts.h	/^inline int32_t block_find/,/^}/s/if (j < 0 || e.counts\[j\] == 0) return block_escape/if (j < 0) return block_escape/
an entry with count 0 is found (later lookups)	core/model.cpp	/lookup_general(ModelState/,/^}/s/if (j >= 0 && e.counts\[j\] != 0) {/if (j >= 0) {/
the one entry held in a node is found with count 0	core/model_parts.h	/^inline bool held_find/,/^}/s/if (count != 0 && held.symbols\[0\] == symbol) {/if (held.symbols[0] == symbol) {/
the first lookups take the escape count from the second entry	core/model_parts.h	/^inline int32_t block_total/,/^}/s/const int32_t largest = e.counts\[0\];/const int32_t largest = e.counts[1];/
the first lookups give a symbol one count more at the top	core/model_parts.h	/^inline int32_t block_find/,/^}/s/const int32_t upper = included - before;/const int32_t upper = included - before + 1;/
the decoder's first lookup takes the escape's first count for an entry's	core/expand_steps.h	s/if (target_at_least(scaled, included)) return block_escape/if (target_at_least(scaled, included + 1)) return block_escape/
the decoder's first lookup gives a held entry one count fewer	core/expand_steps.h	s/target_at_least(decoder_target_scaled(coder, interval), count)) {/target_at_least(decoder_target_scaled(coder, interval), count - 1)) {/
the decoder's first walk gives an entry one count fewer	core/model_parts.h	/^inline int32_t block_entry_at/,/^}/s/interval.upper = static_cast<uint32_t>(rest + e.counts\[j\]);/interval.upper = static_cast<uint32_t>(rest + e.counts[j] - 1);/
the decoder's first walk takes entry 0 for a target one below its lower end	core/model_parts.h	/^inline int32_t block_entry_at/,/^}/s/  if (!target_at_least(scaled, rest)) {/  if (!target_at_least(scaled, rest - 1)) {/
the first lookups follow the successor of entry 0	core/model_parts.h	s/chain_follow(model, context.index, at, e.child(at), symbol)/chain_follow(model, context.index, at, e.child(0), symbol)/
the order-0 run does not count the bytes it decodes	core/expand.cpp	/^\[\[gnu::noinline\]\] uint8_t\* decode_order0_run/,/^}/s/    model_block_count(model, context, e, j);/    (void)j;/
the order-0 run's escape marks nothing	core/expand.cpp	/^\[\[gnu::noinline\]\] uint8_t\* decode_order0_run/,/^}/s/        model_context_escape(model, context, e, j);/        --model.coding_order;/
the compressor's order-0 run does not count the bytes it codes	core/compress.cpp	/^\[\[gnu::noinline\]\] const uint8_t\* encode_order0_run/,/^}/s/    model_block_count(model, context, e, j);/    (void)j;/
the compressor's order-0 run passes the ratio check	core/compress.cpp	s/from + std::min<ptrdiff_t>(end - from, 256 - pass));/from + std::min<ptrdiff_t>(end - from, 257 - pass));/
the move after an escape follows the successor of entry 0	core/model.cpp	s/const NodeIndex next = learnt.at >= 0 ? learnt.entries.child(learnt.at) : NO_NODE;/const NodeIndex next = learnt.at >= 0 ? learnt.entries.child(0) : NO_NODE;/
the learning counts a new entry where the entries were before they moved	core/model.cpp	/^int32_t node_bump/,/^}/s/    i = node_append(model, node, symbol, e);/    i = node_append(model, node, symbol);/
the encoder's order-0 lookup takes off no excluded count before its symbol	core/model.cpp	s/before_wanted ? order0_at : 0,/0,/
the encoder's order -1 lookup by ranks counts one excluded byte fewer	core/model.cpp	s/return marked != 0 ? scan::ranks_count_below(model.order0_rank, marked, x)/return marked != 0 ? scan::ranks_count_below(model.order0_rank, marked - 1, x)/
the decoder's order -1 walk by ranks takes one excluded byte as included	core/model.cpp	s/return scan::ranks_nth_at_least(model.order0_rank, model.order0_marked, wanted);/return scan::ranks_nth_at_least(model.order0_rank, model.order0_marked - 1, wanted);/
the order -1 context reads the marks by ranks above order 0 too	core/model.cpp	s/if (model.highest_order == 0 && model.bytes_node_plain) return marked;/if (model.bytes_node_plain) return marked;/
learning starts one order above the coding order	core/model.cpp	s/const int32_t from = std::max(coded, 0);/const int32_t from = std::max(coded + 1, 0);/
a context catches up on at most 7 ageings	core/model.cpp	/void node_catch_up/,/^}/s/std::min<uint32_t>(model.age_count - from, 8);/std::min<uint32_t>(model.age_count - from, 7);/
the decoder's walk stops one count late	core/model.cpp	s/if (rest <= target || j == k - 1) break;/if (rest < target || j == k - 1) break;/
the first learning of a context met once writes count 0	core/model.cpp	/^void place_learn/,/^}/s/uint32_t slot = compact_one(symbol, 1, model.age_count);/uint32_t slot = compact_one(symbol, 0, model.age_count);/
the child learnt into a compact context keeps the parent's aged count	core/model.cpp	s/slot = compact_with_child(compact_current(e.child(j), model.age_count), symbol, 1,/slot = compact_with_child(e.child(j), symbol, 1,/
a context made a node again loses its compact child	core/model.cpp	/^NodeIndex node_expand/,/^}/s/e.set_child(0, (slot & COMPACT_CHILD) == 0/e.set_child(0, true/
the look-ahead's table takes its pairs the wrong way round	core/model.cpp	s/model.pair_contexts\[uint32_t{r.symbols\[i\]} << 8 | e.symbols\[j\]\] = context2;/model.pair_contexts[uint32_t{e.symbols[j]} << 8 | r.symbols[i]] = context2;/
the look-ahead starts without the byte moved over last	core/model.h	s/  model.last_two = static_cast<uint8_t>(last_byte);/  model.last_two = 0;/
the ratio check ages at 90 % too	core/compress.cpp	s/  return ratio > 90;/  return ratio >= 90;/
the compressed size counts one closing bit	core/expand.cpp	s/run.compressed_size = 1 + (bits_taken(run.input) + 2 + 7) \/ 8;/run.compressed_size = 1 + (bits_taken(run.input) + 1 + 7) \/ 8;/
vector scan: the front of a run never reaches entry 0	core/model_scan_sse2.h	s/return other != 0 ? 32 - __builtin_clz(other) : 0;/return other != 0 ? 32 - __builtin_clz(other) : 1;/
vector scan: the included counts keep the excluded ones	core/model_scan_sse2.h	s/_mm_storeu_si128(reinterpret_cast<__m128i\*>(out + i), _mm_andnot_si128(excluded, c));/_mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), c);/
plain scan: the front of a run never reaches entry 0	core/model_scan_plain.h	s/while (j > 0 && counts\[j - 1\] == c) --j;/while (j > 1 \&\& counts[j - 1] == c) --j;/
reference: the limit test < becomes <=	tests/reference_model.cpp	s/if (total < TOTAL_LIMIT) break;/if (total <= TOTAL_LIMIT) break;/
reference: the last entry is marked as seen too	tests/reference_model.cpp	s/for (int32_t j = 0; j < last; ++j) {/for (int32_t j = 0; j <= last; ++j) {/
reference: the swap never reaches entry 0	tests/reference_model.cpp	s/while (j > 0 \&\& node.stats\[j - 1\].count == c) --j;/while (j > 1 \&\& node.stats[j - 1].count == c) --j;/
EOF
)

tests=(model_test model_scan_test model_differential_test reference_model_test format_regression_test
  roundtrip_test coding_loops_test stream_test)

tar -C "$source_dir" --exclude='./build*' --exclude=./.git -cf - . | (mkdir -p "$work/src" && tar -C "$work/src" -xf -)

# Every pattern must still change its file, before anything is built.
stale=()
while IFS=$'\t' read -r name file script; do
  [[ -z $name ]] && continue
  [[ -f $work/src/$file ]] || continue
  if sed "$script" "$work/src/$file" | cmp -s - "$work/src/$file"; then
    stale+=("$name ($file)")
  fi
done <<<"$faults"
if ((${#stale[@]} > 0)); then
  echo "model_faults.sh: these faults no longer match their file; mend their patterns:" >&2
  printf '  %s\n' "${stale[@]}" >&2
  exit 1
fi

present=()
for t in "${tests[@]}"; do
  [[ -f $work/src/tests/$t.cpp ]] && present+=("$t")
done
# Release without link-time optimisation: the same code paths, built faster for every fault.
if ! cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTUQ_LTO=OFF \
  -DTUQ_BUILD_TESTS=ON >"$work/configure.log" 2>&1; then
  cat "$work/configure.log"
  exit 1
fi
cmake --build "$work/build" -j "$jobs" --target "${present[@]}" >"$work/build.log" 2>&1 || {
  cat "$work/build.log"
  exit 1
}

uncaught=()
while IFS=$'\t' read -r name file script; do
  [[ -z $name ]] && continue
  [[ -n ${FAULTS:-} && ! $name =~ $FAULTS ]] && continue
  echo "== $name ($file)"
  if [[ ! -f $work/src/$file ]]; then
    echo "   no $file in this tree"
    continue
  fi
  cp "$work/src/$file" "$work/src/$file.clean"
  sed "$script" "$work/src/$file.clean" >"$work/src/$file"
  diff "$work/src/$file.clean" "$work/src/$file" | sed -n 's/^> */   + /p'
  if ! cmake --build "$work/build" -j "$jobs" --target "${present[@]}" >"$work/build.log" 2>&1; then
    echo "   caught at compile time: $(grep -m1 -o 'error: .*' "$work/build.log")"
  else
    caught=()
    for t in "${present[@]}"; do
      if ! timeout 600 "$work/build/tests/$t" --gtest_color=no >"$work/$t.log" 2>&1; then
        caught+=("$t")
      fi
    done
    echo "   caught by: ${caught[*]:-nothing}"
    ((${#caught[@]} == 0)) && uncaught+=("$name")
    # The diagnosis: the cases that failed in each test (a crash shows as the case it ran).
    for t in "${caught[@]}"; do
      failed=$(grep -o '^\[  FAILED  \] [A-Za-z0-9_/]*\.[A-Za-z0-9_/]*' "$work/$t.log" |
        sed 's/^\[  FAILED  \] //' | sort -u | head -4 | tr '\n' ' ')
      [[ -z $failed ]] && failed="ended in $(grep '^\[ RUN      \]' "$work/$t.log" | tail -1 |
        sed 's/^\[ RUN      \] //') without a result"
      echo "   $t: $failed"
    done
    # The earliest symbol at which the side-by-side runs parted, with the test and input (the
    # message two lines below gtest's "Which is:").
    if [[ -f $work/model_differential_test.log ]]; then
      awk '/^\[ RUN      \]/ { test = $4 }
           found == 0 && /side, highest order/ {
             message = $0; sub(/.*Which is: "/, "", message); sub(/"$/, "", message)
             match(message, /symbol [0-9]+/)
             number = substr(message, RSTART + 7, RLENGTH - 7) + 0
             found = NR + 2; next }
           found != 0 && NR == found {
             if (best == "" || number < best) {
               best = number; where = test ", " $0; difference = message }
             found = 0 }
           END { if (best != "") printf "   earliest difference (%s):\n     %s\n", where, difference }' \
        "$work/model_differential_test.log"
    fi
    rm -f "$work"/*.log
  fi
  mv "$work/src/$file.clean" "$work/src/$file"
  touch "$work/src/$file"  # newer than what the faulty copy built, so the next build redoes it
done <<<"$faults"

if ((${#uncaught[@]} > 0)); then
  echo "model_faults.sh: no test caught these faults:" >&2
  printf '  %s\n' "${uncaught[@]}" >&2
  exit 1
fi
