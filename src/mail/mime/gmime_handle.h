#pragma once

#include <gmime/gmime.h>

#include <memory>

// GMime's objects are reference counted GObjects; this holds one reference.
struct GObjectRelease {
    void operator()(gpointer object) const
    {
        if (object)
            g_object_unref(object);
    }
};
template <typename T>
using GMimeHandle = std::unique_ptr<T, GObjectRelease>;

// GMime wants one initialisation per process before any use.
void ensureGMimeInitialized();
