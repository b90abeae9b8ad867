#!/usr/bin/env python3
"""A minimal HID device on FunctionFS, for the real-kernel harness.

Usage: ffs-hid-device.py FUNCTIONFS_MOUNT

Writes the interface's descriptors and strings to ep0 (after which the
kernel creates ep1 and the gadget can be bound to a controller), then answers
the control requests that reach the function: the HID and report descriptors
that usbhid asks for, SET_IDLE, and feature reports (GET_REPORT answers
zeros, SET_REPORT is taken). Anything else is stalled, as a device without
that request would. Runs until it is killed or the function is unmounted.
"""

import os
import struct
import sys

# linux/usb/functionfs.h
DESCRIPTORS_MAGIC_V2 = 3
STRINGS_MAGIC = 2
HAS_FS_DESC = 1
HAS_HS_DESC = 2
EVENT_SIZE = 12  # struct usb_functionfs_event: an 8-byte setup packet, type, padding
EVENT_NAMES = ["BIND", "UNBIND", "ENABLE", "DISABLE", "SETUP", "SUSPEND", "RESUME"]
EVENT_SETUP = 4

# A vendor-defined collection with one 64-byte input and one 64-byte feature
# report, the shape of the HID bootloader's reports.
REPORT_DESCRIPTOR = bytes([
    0x06, 0x00, 0xFF,  # Usage Page (vendor defined 0xFF00)
    0x09, 0x01,        # Usage (1)
    0xA1, 0x01,        # Collection (Application)
    0x15, 0x00,        #   Logical Minimum (0)
    0x26, 0xFF, 0x00,  #   Logical Maximum (255)
    0x75, 0x08,        #   Report Size (8)
    0x95, 0x40,        #   Report Count (64)
    0x09, 0x01,        #   Usage (1)
    0x81, 0x02,        #   Input (Data, Variable, Absolute)
    0x09, 0x01,        #   Usage (1)
    0xB1, 0x02,        #   Feature (Data, Variable, Absolute)
    0xC0,              # End Collection
])

HID_DESCRIPTOR = struct.pack("<BBHBBBH", 9, 0x21, 0x0111, 0, 1, 0x22, len(REPORT_DESCRIPTOR))
INTERFACE_DESCRIPTOR = struct.pack("<BBBBBBBBB", 9, 4, 0, 0, 1, 3, 0, 0, 1)
IN_ENDPOINT_DESCRIPTOR = struct.pack("<BBBBHB", 7, 5, 0x81, 3, 64, 1)


def descriptors():
    one_speed = INTERFACE_DESCRIPTOR + HID_DESCRIPTOR + IN_ENDPOINT_DESCRIPTOR
    body = struct.pack("<II", 3, 3) + one_speed + one_speed  # counts: full, high speed
    header_size = 12
    return struct.pack("<III", DESCRIPTORS_MAGIC_V2, header_size + len(body),
                       HAS_FS_DESC | HAS_HS_DESC) + body


def strings():
    body = struct.pack("<H", 0x0409) + b"Vornix HID Bootloader\0"
    return struct.pack("<IIII", STRINGS_MAGIC, 16 + len(body), 1, 1) + body


def answer(ep0, request_type, request, value, length):
    device_to_host = request_type & 0x80
    if request_type == 0x81 and request == 0x06 and value >> 8 == 0x22:
        os.write(ep0, REPORT_DESCRIPTOR[:length])
    elif request_type == 0x81 and request == 0x06 and value >> 8 == 0x21:
        os.write(ep0, HID_DESCRIPTOR[:length])
    elif request_type == 0x21 and request == 0x0A:  # SET_IDLE
        os.read(ep0, 0)
    elif request_type == 0xA1 and request == 0x01:  # GET_REPORT
        os.write(ep0, bytes(length))
    elif request_type == 0x21 and request == 0x09:  # SET_REPORT
        os.read(ep0, length)
    else:
        # Reading an IN request's data stage (or writing an OUT one's)
        # makes FunctionFS stall it.
        print(f"ffs-hid-device: stalling request {request_type:#04x}/{request:#04x}",
              file=sys.stderr, flush=True)
        try:
            if device_to_host:
                os.read(ep0, 0)
            else:
                os.write(ep0, b"")
        except OSError:
            pass  # the stall is reported to the caller as an error


def main():
    mount = sys.argv[1]
    ep0 = os.open(os.path.join(mount, "ep0"), os.O_RDWR)
    os.write(ep0, descriptors())
    os.write(ep0, strings())
    while True:
        try:
            data = os.read(ep0, EVENT_SIZE * 4)
        except InterruptedError:
            continue
        for offset in range(0, len(data) - EVENT_SIZE + 1, EVENT_SIZE):
            request_type, request, value, _index, length, kind = struct.unpack_from(
                "<BBHHHB", data, offset)
            if kind == EVENT_SETUP:
                try:
                    answer(ep0, request_type, request, value, length)
                except OSError as error:
                    print(f"ffs-hid-device: request {request_type:#04x}/{request:#04x}: {error}",
                          file=sys.stderr, flush=True)
            elif kind < len(EVENT_NAMES):
                print(f"ffs-hid-device: {EVENT_NAMES[kind]}", file=sys.stderr, flush=True)


if __name__ == "__main__":
    main()
