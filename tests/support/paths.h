// Where the tests find the built tool and the source tree.
#pragma once

inline const char *depthupBinary()
{
    return DEPTHUP_BINARY;
}
inline const char *buildDirectory()
{
    return DEPTHUP_BUILD_DIR;
}
inline const char *sourceDirectory()
{
    return DEPTHUP_SOURCE_DIR;
}
