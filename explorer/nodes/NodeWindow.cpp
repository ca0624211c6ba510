// NodeWindow.cpp --- the one context of the program's nodes.

#include "explorer/nodes/NodeWindow.h"

KovaNodeContext& KovaNodes() {
    static KovaNodeContext context;
    return context;
}
