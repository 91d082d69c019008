# The registration of libkrv.so in the system's registry store, shared by krv's postinst and prerm
# (scripts/package puts this text where they say #REGISTRATION#). Root runs it; the members of krv
# may write the store and its folder, so the store is read and written only through krvreg, whose
# store writer follows no link and re-owns no file that another user put there, and krvreg runs with
# the group krv and no environment of the caller's (a $KRV_REGISTRY of root's shell would register
# elsewhere).
krv_library=/opt/krv/lib/libkrv.so
krv_store=/var/lib/krv/registry.reg

# krvreg ARGS... against STORE (first argument), as root with the group krv.
krv_reg() {
    local store="$1"
    shift
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin KRV_REGISTRY="$store" \
        setpriv --regid=krv --clear-groups -- /opt/krv/bin/krvreg "$@"
}

# Each value of a .reg export as one line "[key]value", and each key as "[key]".
krv_reg_lines() {
    sed -n -e '/^\[/{h;p;d;}' -e '/^[@"]/{G;s/^\(.*\)\n\(.*\)$/\2\1/p;}' "$1"
}

# True when the store already holds every key and value that registering the library writes (its
# classes, each naming this library's path): registering again would change nothing. The library
# is registered into a scratch store of root's and the two compared.
krv_registered() {
    local scratch ok=1
    scratch=$(mktemp -d)
    if krv_reg "$scratch/registry.reg" "$krv_library" >/dev/null 2>&1 &&
       krv_reg "$scratch/registry.reg" --export "$scratch/wanted.reg" >/dev/null 2>&1 &&
       krv_reg "$krv_store" --export "$scratch/have.reg" >/dev/null 2>&1; then
        krv_reg_lines "$scratch/wanted.reg" >"$scratch/wanted"
        krv_reg_lines "$scratch/have.reg" >"$scratch/have"
        grep -F -x -v -f "$scratch/have" "$scratch/wanted" >/dev/null || ok=0
    fi
    rm -rf "$scratch"
    return $ok
}
