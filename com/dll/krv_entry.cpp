// The entry routine of libkrv.so: process attach when the library is loaded (on the loading thread,
// which then owns the hidden window that delivers events), process detach when it is unloaded.
//
// The attach uses only objects that are built on first use, so it does not depend on the order in
// which the library's static objects are constructed.
#include "com/com_server.h"

namespace {

__attribute__((constructor)) void KrvProcessAttach()
{
    ProcessAttach(reinterpret_cast<const void*>(&KrvProcessAttach));
}

__attribute__((destructor)) void KrvProcessDetach()
{
    ProcessDetach();
}

} // namespace
