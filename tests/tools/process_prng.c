/* A stand-in for Windows 10's bcryptprimitives.dll, which Wine 8 lacks and deno.exe imports for ProcessPrng
   alone: the same random bytes, from BCryptGenRandom. Only for the tests under Wine. */
#include <windows.h>

#include <bcrypt.h>

BOOL WINAPI ProcessPrng(PBYTE data, SIZE_T size)
{
    while (size > 0) {
        const ULONG part = size > 0x40000000 ? 0x40000000 : (ULONG)size;
        if (!BCRYPT_SUCCESS(BCryptGenRandom(NULL, data, part, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            return FALSE;
        data += part;
        size -= part;
    }
    return TRUE;
}
