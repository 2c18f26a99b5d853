// What the serial port uses of the guest machine core and the debug server.
#pragma once

#include "core/cycles.h"
#include "core/interpreter.h"
#include "core/interrupts.h"
#include "core/irq_delivery.h"
#include "core/memory.h"
#include "core/trace_hooks.h"
