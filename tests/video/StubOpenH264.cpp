// A stand-in codec library for the load tests: reports the version it is built with, and leaves
// out the entry points its build says.
#include <wels/codec_api.h>

extern "C" {

#ifndef STUB_NO_VERSION
void WelsGetCodecVersionEx(OpenH264Version* version) {
  version->uMajor = STUB_MAJOR;
  version->uMinor = STUB_MINOR;
  version->uRevision = 0;
  version->uReserved = 0;
}
#endif

#ifndef STUB_NO_CREATE
int WelsCreateSVCEncoder(ISVCEncoder** encoder) {
  *encoder = nullptr;
  return 1;
}
#endif

void WelsDestroySVCEncoder(ISVCEncoder*) {}
}
