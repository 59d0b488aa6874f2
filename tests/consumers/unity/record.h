/* A type and a function named as the generated sources name what they keep static: the unity
   batch holds both, and each keeps its own. */

#ifndef RECORD_H
#define RECORD_H

struct record {
    const char* name;
    int length;
};

int unscramble(const struct record* record);

#endif
