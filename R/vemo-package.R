# Package-level set-up.  The compiled routines are registered at load
# (src/host/init.cpp); every call names PACKAGE = "vemo".
NULL
