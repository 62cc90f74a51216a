#!/usr/bin/env bash
# The man pages made from --help read as man pages, and the bash completion
# offers what --help names:
#  - every synopsis line of a program's --help is a line of the page's
#    SYNOPSIS, and none spills into its DESCRIPTION;
#  - the settings of refresh.conf stand one a line, as --help lists them;
#  - every option a program or command's --help names is completed.
#   pages_test.sh BUILD_DIR SOURCE_DIR
# Without man or the pages (help2man missing), only the completion is
# checked.
set -uo pipefail
build=$1
source=$2
bin=$build/bin
fail=0
problem() {
  echo "FAIL: $*"
  fail=1
}

# The page's text, rendered wide enough that no line is broken.
render() {
  MANWIDTH=200 man -l -P cat "$1" 2>/dev/null | sed 's/^ *//'
}


# The synopsis lines of a --help, each continuation joined to its line.
synopsis_of() {
  awk '/^usage:/ { sub(/^usage: */, ""); u = 1; line = $0; next }
       u && /^$/ { print line; exit }
       u && /^ +\[/ { sub(/^ +/, " "); line = line $0; next }
       u { print line; sub(/^ +/, ""); line = $0 }'
}

check_pages() {
  pages=(kelpo-service kelpo-callbook kelpo-directory kelpo-board kelpo-http)
  for command in import-uls import-ised import-tsv show stats refresh; do
    pages+=("kelpo-callbook-$command")
  done
  for page in "${pages[@]}"; do
    args=()
    case $page in
      kelpo-callbook-*) program=kelpo-callbook; args=("${page#kelpo-callbook-}") ;;
      *) program=$page ;;
    esac
    [ -x "$bin/$program" ] || continue  # not built (kelpo-http without libmicrohttpd)
    file=$build/man/$page.1
    [ -f "$file" ] || { problem "no man page $page"; continue; }
    text=$(render "$file")
    synopsis=$(sed -n '/^SYNOPSIS$/,/^DESCRIPTION$/p' <<<"$text")
    description=$(sed -n '/^DESCRIPTION$/,/^SEE ALSO$/p' <<<"$text" | sed -n '2,3p')
    while IFS= read -r line; do
      squeezed=$(tr -s ' ' <<<"$line")
      grep -qxF -- "$squeezed" <<<"$(tr -s ' ' <<<"$synopsis")" ||
        problem "$page: the synopsis line '$line' is not a line of SYNOPSIS:"$'\n'"$synopsis"
    done < <("$bin/$program" "${args[@]}" --help | synopsis_of)
    if grep -q '^\[' <<<"$description"; then
      problem "$page: DESCRIPTION starts with a piece of the synopsis:"$'\n'"$description"
    fi
  done

  refresh=$(render "$build/man/kelpo-callbook-refresh.1")
  for key in callbook us_complete us_daily canada connect_timeout stall_timeout; do
    grep -q "^$key = " <<<"$refresh" ||
      problem "kelpo-callbook-refresh: the setting $key does not start a line:"$'\n'"$refresh"
  done
}

if command -v man >/dev/null && [ -d "$build/man" ]; then
  check_pages
else
  echo "no man, or no man pages in this build (help2man missing): only the completion is checked"
fi

# The completion, with stand-ins for the two functions of bash-completion it
# calls, so that the test needs no bash-completion installed.
completions() {  # completions WORD... (the last one is being typed)
  bash -c '
    _init_completion() {
      words=("${COMP_WORDS[@]}"); cword=$COMP_CWORD
      cur=${COMP_WORDS[COMP_CWORD]}; prev=${COMP_WORDS[COMP_CWORD-1]}
    }
    _filedir() { :; }
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    _kelpo_programs
    printf "%s\n" "${COMPREPLY[@]}"' \
    completion "$source/examples/bash-completion/kelpo" "$@"
}
options_of() {
  grep -oE -- '(^|[ [|])--[a-z][a-z-]*' | grep -oE -- '--[a-z-]+' | sort -u |
    grep -vxE -- '--(help|version)'
}
check_completion() {  # check_completion HELP_ARGS -- COMPLETION_WORDS
  local help=() words=()
  while [ "$1" != -- ]; do help+=("$1"); shift; done
  shift
  words=("$@")
  [ -x "$bin/${help[0]}" ] || return 0
  local offered
  offered=$(completions "${words[@]}" --)
  while IFS= read -r option; do
    grep -qxF -- "$option" <<<"$offered" ||
      problem "completing '${words[*]} --' does not offer $option (from ${help[*]} --help)"
  done < <("$bin/${help[0]}" "${help[@]:1}" --help 2>&1 | options_of)
}
check_completion kelpo-service -- kelpo-service
check_completion kelpo-http -- kelpo-http
for command in import-uls import-ised import-tsv show stats refresh; do
  check_completion kelpo-callbook "$command" -- kelpo-callbook "$command"
done
# kelpo-board's one --help covers its commands: a caller's options after a
# board folder, and each command's own.
caller=$("$bin/kelpo-board" --help | sed -n '/^Options for a caller:/,/^$/p' | options_of)
offered=$(completions kelpo-board /srv/bbs/kelpo --)
for option in $caller; do
  grep -qxF -- "$option" <<<"$offered" ||
    problem "completing 'kelpo-board FOLDER --' does not offer $option"
done
for command in init countries add-caller --check; do
  wanted=$("$bin/kelpo-board" --help |
           awk -v c="$command" '/^  kelpo-board / { on = ($2 == c) } on' | options_of)
  offered=$(completions kelpo-board "$command" FOLDER --)
  for option in $wanted; do
    [ "$option" = "$command" ] && continue
    grep -qxF -- "$option" <<<"$offered" ||
      problem "completing 'kelpo-board $command FOLDER --' does not offer $option"
  done
done

exit $fail
