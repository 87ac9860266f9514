// Closes the part of a file that CDCAvx2Begin.h opened (clang's pushed
// target; gcc's target pragma lasts to the file's end, which this must be).
#if defined(CDC_AVX2_TARGET) && defined(__clang__)
#pragma clang attribute pop
#endif
