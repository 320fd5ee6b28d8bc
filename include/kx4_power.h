/* kx4 module SDK: the System.control call for a power event.
 *
 * Windows tells a service of power events with SERVICE_CONTROL_POWEREVENT
 * and a top-level window with WM_POWERBROADCAST; both carry the event type
 * as a PBT_ number. The host (for its service) and kx4ui (for its windows)
 * build the same statement from it, so a script hears a power event the
 * same way in both modes:
 *
 *   if(System.control) System.control('CONTROL_SUSPEND', 4);
 *
 * The power-status change also carries the line status that
 * GetSystemPowerStatus reads at that moment: 0 on battery, 1 on mains,
 * 255 unknown:
 *
 *   if(System.control) System.control('CONTROL_POWER_STATUS', 10, 0); */
#ifndef KX4_POWER_H
#define KX4_POWER_H

#include <stddef.h>
#include <stdio.h>
#include <windows.h>

/* The name for a PBT_ event type. Types without a name of their own (those
 * only older Windows sends, and any later ones) are "CONTROL_POWER_EVENT":
 * the type argument tells them apart. */
static inline const char *kx4PowerEventName(unsigned long eventType) {
    switch (eventType) {
    case PBT_APMSUSPEND:
        return "CONTROL_SUSPEND";
    case PBT_APMRESUMEAUTOMATIC:
        return "CONTROL_RESUME_AUTOMATIC";
    case PBT_APMRESUMESUSPEND:
        return "CONTROL_RESUME_USER";
    case PBT_APMPOWERSTATUSCHANGE:
        return "CONTROL_POWER_STATUS";
    default:
        return "CONTROL_POWER_EVENT";
    }
}

/* The statement for an event type, into buf (256 bytes hold every one). */
static inline void kx4PowerControlStatement(char *buf, size_t size, unsigned long eventType) {
    const char *name = kx4PowerEventName(eventType);
    if (eventType == PBT_APMPOWERSTATUSCHANGE) {
        SYSTEM_POWER_STATUS status;
        unsigned line = GetSystemPowerStatus(&status) ? status.ACLineStatus : 255;
        snprintf(buf, size, "if(System.control) System.control('%s', %lu, %u);", name, eventType, line);
    } else {
        snprintf(buf, size, "if(System.control) System.control('%s', %lu);", name, eventType);
    }
}

#endif /* KX4_POWER_H */
