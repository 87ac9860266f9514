// What the core keeps for the structure toolkit: its two replaceable
// debug-image writers (the toolkit's pools are its own: structure/Structure.h).
#pragma once

typedef long (*QLSaveImageExFunc)(const void *data, int width, int lines, int resolution, int bits, int nameKind,
                                  int number, const char *name);
typedef long (*QLSaveImageFunc)(const void *data, int width, int lines, int resolution, int bits);

// Store a writer in the named / plain slot (NULL: the default writer); return what was stored.
QLSaveImageExFunc QLSetSaveImageExCallback(QLSaveImageExFunc writer);
QLSaveImageFunc QLSetSaveImageCallback(QLSaveImageFunc writer);
QLSaveImageExFunc QLGetSaveImageExCallback();
QLSaveImageFunc QLGetSaveImageCallback();

// Dump name into out (256 bytes) by the kinds below; empty when there is no
// debug folder, for another kind, or when the name would not fit.
char *QLMakeDumpName(char *out, int nameKind, int number, const char *name);
// Default writers. Name kinds: 1 "<folder><name>", 2 "<folder>_<name>", 4 and 8 "<folder><number:04>_<name>".
long QLDefaultSaveImageEx(const void *data, int width, int lines, int resolution, int bits, int nameKind, int number,
                          const char *name);
long QLDefaultSaveImage(const void *data, int width, int lines, int resolution, int bits);

