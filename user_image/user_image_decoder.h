// The pool of decoder processes readUserImage sends its files to; tests
// point it at other programs or limits.
#pragma once

#include "decoder_process.h"

decoder_process::Pool &userImageDecoders();
