# Sourced by scripts/test and scripts/sample. On a machine that cannot run 32-bit x86 programs
# (its kernel answers "Exec format error") they build here and run what needs 32-bit, the
# host tests, the fuzz run and everything under Wine, inside an emulated x86-64 machine
# (scripts/x86vm). FORCE_X86VM=1 takes that route on any machine.

# Returns 0 when a 32-bit x86 program runs here natively. A qemu-i386 binfmt entry would run
# one too, but Wine does not run that way, so the probe asks the kernel for the machine's
# name: x86_64 for a native 32-bit process on a 64-bit kernel, i686 under qemu-i386.
runs_i386_natively() {
  local probe="$1/.i386-probe" rc=0
  mkdir -p "$1"
  # A static ELF32 program: uname(), then exit(0) when the machine name starts with "x86_",
  # else exit(1).
  printf '%b' '\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x28\x00\x00\x00\x00\x00\x01\x00\x00\x00\x54\x00\x00\x00\x54\x80\x04\x08\x54\x80\x04\x08\x26\x00\x00\x00\xac\x01\x00\x00\x07\x00\x00\x00\x01\x00\x00\x00\xb8\x7a\x00\x00\x00\xbb\x7a\x80\x04\x08\xcd\x80\xbb\x01\x00\x00\x00\x81\x3d\x7e\x81\x04\x08\x78\x38\x36\x5f\x75\x02\x31\xdb\xb8\x01\x00\x00\x00\xcd\x80' >"$probe"
  chmod +x "$probe"
  timeout 10 "$probe" 2>/dev/null || rc=1
  rm -f "$probe"
  return $rc
}

# Sets `emulated` to 1 when this run takes the emulated route (never inside the emulated
# machine itself), and says why in one line.
choose_route() {  # build dir
  emulated=0
  [ -n "${IN_X86VM:-}" ] && return 0
  if [ "${FORCE_X86VM:-0}" = 1 ]; then
    emulated=1
    echo "== FORCE_X86VM=1: building here, running the tests in an emulated x86-64 machine (scripts/x86vm)"
  elif ! runs_i386_natively "$1"; then
    emulated=1
    echo "== this machine cannot run 32-bit x86 programs: building here, running the tests in an emulated x86-64 machine (scripts/x86vm)"
  fi
}

# The Wine prefix: in the build tree, or inside the emulated machine on its own disk, since a
# prefix cannot live on the shared folder; the machine's image holds a ready one.
wine_prefix() {  # build dir
  if [ -n "${IN_X86VM:-}" ]; then echo /root/.wine; else echo "$1/wineprefix"; fi
}
