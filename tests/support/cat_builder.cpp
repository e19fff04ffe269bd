// The CAT builder is header-only; this unit makes sure the header stands on its own.
#include "support/cat_builder.h"
