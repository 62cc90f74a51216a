# Reshapes a program's --help for help2man, which reads the text by its
# layout: "usage:" becomes "Usage:" and each further synopsis line "or:", so
# that all of them land in SYNOPSIS; a synopsis line's continuation
# ("[--today YYYYMMDD]" on a line of its own) is joined to it, or help2man
# would start the description with it; and two lines of a list indented by
# two blanks (the settings of refresh.conf, two forms of one command) get a
# blank line between them, or help2man would fill them into one paragraph.
function put_held() {
  if (have) print held
  have = 0
}
/^usage:/ { sub(/^usage:/, "Usage:"); synopsis = 1 }
synopsis && /^$/ { synopsis = 0 }
synopsis && have && /^ +\[/ { sub(/^ +/, " "); held = held $0; next }
synopsis && /^ +kelpo-/ { sub(/^ +/, "  or: ") }
!synopsis && have && /^  [^ -]/ && held ~ /^  [^ -]/ { put_held(); print "" }
{ put_held(); held = $0; have = 1 }
END { put_held() }
