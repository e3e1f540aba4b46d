# Sourced by the build scripts from the top of the checkout. Debian's hardening flags as a
# Debian package build takes them, all of them (fortified functions, stack protector, read-only
# relocations bound at start; the compiler makes position-independent programs by itself), for
# programs that read files from outside. They are CMake arguments given at every configure, so
# that a folder configured before takes them too. The tests' build and the package's are then
# one build, and every build sharing compiled files through ccache passes the same flags.
# FORTIFY and the sanitizers do not mix: a sanitizing build gets none.
quirella_hardening=()
if command -v dpkg-buildflags >/dev/null; then
  quirella_buildflag() {
    DEB_BUILD_MAINT_OPTIONS=${DEB_BUILD_MAINT_OPTIONS:-hardening=+all} dpkg-buildflags --get "$1"
  }
  quirella_hardening=(
    "-DCMAKE_C_FLAGS=$(quirella_buildflag CFLAGS) $(quirella_buildflag CPPFLAGS)"
    "-DCMAKE_CXX_FLAGS=$(quirella_buildflag CXXFLAGS) $(quirella_buildflag CPPFLAGS)"
    "-DCMAKE_EXE_LINKER_FLAGS=$(quirella_buildflag LDFLAGS)"
    "-DCMAKE_SHARED_LINKER_FLAGS=$(quirella_buildflag LDFLAGS)"
    "-DCMAKE_MODULE_LINKER_FLAGS=$(quirella_buildflag LDFLAGS)")
fi

# quirella_sanitizing ARGS...: whether the CMake arguments ask for the sanitizers.
quirella_sanitizing() {
  local arg
  for arg in "$@"; do
    case "$arg" in
      -DQUIRELLA_SANITIZE=[Oo][Nn] | -DQUIRELLA_SANITIZE=1 | -DQUIRELLA_SANITIZE=[Tt][Rr][Uu][Ee] | \
        -DQUIRELLA_SANITIZE:BOOL=[Oo][Nn] | -DQUIRELLA_SANITIZE:BOOL=1) return 0 ;;
    esac
  done
  return 1
}
