#!/usr/bin/env bash
# Prints the launcher entry of the template $2 (assets/dezoruv.desktop) for the executable $1:
# Exec and TryExec name it instead of the installed "dezoruv".
#
# Exec holds the path in double quotes, as the Desktop Entry rules ask of an argument with
# spaces or other reserved characters: inside the quotes ", `, $ and \ are escaped with a
# backslash, a % is doubled, and then every backslash is escaped once more because the value is
# a string. TryExec is a plain string, where only the backslash is escaped.
set -euo pipefail
exe="$1"
template="$2"
case "$exe" in
  *$'\n'*|*$'\r'*) echo "desktop_entry.sh: a path with a line break cannot be written into a launcher" >&2; exit 1 ;;
esac
quoted=${exe//\\/\\\\}
quoted=${quoted//\"/\\\"}
quoted=${quoted//\`/\\\`}
quoted=${quoted//\$/\\\$}
quoted=${quoted//%/%%}
quoted=${quoted//\\/\\\\}
plain=${exe//\\/\\\\}
while IFS= read -r line || [ -n "$line" ]; do
  case "$line" in
    "Exec=dezoruv"*) printf 'Exec="%s"%s\n' "$quoted" "${line#Exec=dezoruv}" ;;
    "TryExec=dezoruv") printf 'TryExec=%s\n' "$plain" ;;
    *) printf '%s\n' "$line" ;;
  esac
done < "$template"
