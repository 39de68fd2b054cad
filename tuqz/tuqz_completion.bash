# SPDX-License-Identifier: MIT
# bash completion for tuqz, untuqz and tuqzcat: the options, and the files each mode works on
# (files without the suffix to compress, files with it to restore, test or list).
_tuqz() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  case $prev in
    -S | --suffix | --memory | --max-output) return ;;
    -T | --threads)
      COMPREPLY=($(compgen -W "0 1 2 4 8" -- "$cur"))
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "-c -d -f -h -k -l -q -r -S -t -T -v -V -1 -2 -3 -4 -5 -6 -7 -8 -9
      --stdout --to-stdout --decompress --uncompress --force --help --keep --list --memory=
      --max-output= --quiet --silent --recursive --suffix= --test --threads= --verbose
      --version --fast --best" -- "$cur"))
    if [[ ${COMPREPLY[0]-} == *= ]]; then compopt -o nospace 2>/dev/null; fi
    return 0
  fi

  local restore=0 suffix=.tuq i word
  case ${COMP_WORDS[0]##*/} in untuqz | tuqzcat) restore=1 ;; esac
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    case $word in
      --) break ;;
      --decompress | --uncompress | --test | --list) restore=1 ;;
      --suffix=*) suffix=${word#--suffix=} ;;
      -S | --suffix | -T | --threads)
        [[ $word == -S || $word == --suffix ]] && suffix=${COMP_WORDS[i + 1]}
        ((i++))
        ;;
      --*) ;;
      -*)
        # A cluster of short options: letters up to S or T, whose value ends the cluster.
        local letters=${word#-}
        letters=${letters%%[ST]*}
        [[ $letters == *[dtl]* ]] && restore=1
        ;;
    esac
  done

  compopt -o filenames 2>/dev/null
  local IFS=$'\n'
  if ((restore)); then
    COMPREPLY=($(compgen -f -X "!*$suffix" -- "$cur") $(compgen -d -- "$cur"))
  else
    COMPREPLY=($(compgen -f -X "*$suffix" -- "$cur"))
  fi
}
complete -F _tuqz tuqz untuqz tuqzcat
