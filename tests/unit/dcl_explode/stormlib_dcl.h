// StormLib's DCL-style functions, as Debian's libstorm.so exports them
// without a header (link with -lstorm). Test oracle and benchmark peer only.
// Work area: 36312 bytes for either; type 0 = binary, 1 = ASCII literals;
// dictSize 1024, 2048 or 4096.
#pragma once

extern "C" {
unsigned int implode(unsigned int (*read)(char*, unsigned int*, void*),
                     void (*write)(char*, unsigned int*, void*), char* work, void* param,
                     unsigned int* type, unsigned int* dictSize);
unsigned int explode(unsigned int (*read)(char*, unsigned int*, void*),
                     void (*write)(char*, unsigned int*, void*), char* work, void* param);
}
