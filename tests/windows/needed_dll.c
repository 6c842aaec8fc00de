/* Two DLLs, one needing the other: built with ZELM_NEEDED_DLL, the one
   needed; without, one that imports it (as a ZELM.dll that a missing DLL
   keeps from loading). */
#if defined(ZELM_NEEDED_DLL)
__declspec(dllexport) int zelm_needed(void);
int zelm_needed(void) { return 1; }
#else
__declspec(dllimport) int zelm_needed(void);
__declspec(dllexport) int zelm_needing(void);
int zelm_needing(void) { return zelm_needed(); }
#endif
