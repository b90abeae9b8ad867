# Writes the udev rules that give the logged-in user access to the devices of
# the compatible-device table, so the updater can flash them without root:
# the /dev/bus/usb node of a "DFU" device (the programmer tools use libusb)
# and the hidraw node of a "HID" device (the updater uses hidapi). The node is
# closed to every other user, for reading too (the default rules let anyone
# read a /dev/bus/usb node): a process that writes a device holds a lock on
# its node, and whoever may open the node could hold that lock and keep the
# device from being written.
#
#   cmake -DINFO=resources/Info.json -DOUTPUT=rules [-DCHECK=committed.rules] -P generate-udev-rules.cmake
#
# With CHECK the script fails when OUTPUT differs from that file, which keeps
# the committed rules in step with the table.

cmake_minimum_required(VERSION 3.25)
if(NOT INFO OR NOT OUTPUT)
    message(FATAL_ERROR "usage: cmake -DINFO=Info.json -DOUTPUT=file [-DCHECK=file] -P ${CMAKE_CURRENT_LIST_FILE}")
endif()

# The table's ids are read as the updater reads them: "#" characters skipped,
# an optional 0x, then hex digits up to the first other character. Ids that
# give no number (0) or more than 16 bits are reported and skipped.
function(usb_id text out)
    string(REGEX REPLACE "^#+" "" text "${text}")
    string(REGEX REPLACE "^0[xX]([0-9A-Fa-f])" "\\1" text "${text}")
    string(REGEX MATCH "^[0-9A-Fa-f]+" digits "${text}")
    string(REGEX REPLACE "^0+" "" digits "${digits}")
    string(LENGTH "${digits}" length)
    if(length EQUAL 0 OR length GREATER 4)
        set(${out} "" PARENT_SCOPE)
        return()
    endif()
    string(TOLOWER "${digits}" digits)
    string(SUBSTRING "0000" ${length} -1 padding)
    set(${out} "${padding}${digits}" PARENT_SCOPE)
endfunction()

file(READ "${INFO}" json)
string(JSON count ERROR_VARIABLE error LENGTH "${json}" CompatibleDevices)
if(error)
    set(count 0)
endif()

set(rules "")
set(seen "")
if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
        foreach(key "Vendor ID" "Product ID" "Protocol" "Device Name")
            string(JSON value ERROR_VARIABLE error GET "${json}" CompatibleDevices ${i} "${key}")
            if(error)
                set(value "")
            endif()
            string(REPLACE " " "_" var "${key}")
            set(${var} "${value}")
        endforeach()
        usb_id("${Vendor_ID}" vendor)
        usb_id("${Product_ID}" product)
        if(NOT vendor OR NOT product)
            message(WARNING "entry ${i} (${Device_Name}): no usable \"Vendor ID\"/\"Product ID\"; no rule")
            continue()
        endif()
        if(Protocol STREQUAL "DFU")
            set(rule "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"${vendor}\", ATTR{idProduct}==\"${product}\", MODE=\"0660\", TAG+=\"uaccess\"")
        elseif(Protocol STREQUAL "HID")
            set(rule "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"${vendor}\", ATTRS{idProduct}==\"${product}\", MODE=\"0660\", TAG+=\"uaccess\"")
        else()
            message(WARNING "entry ${i} (${Device_Name}): protocol \"${Protocol}\" is not flashed; no rule")
            continue()
        endif()
        # Entries that share a device (same ids and protocol) share its rule.
        list(FIND seen "${rule}" found)
        if(found GREATER -1)
            continue()
        endif()
        list(APPEND seen "${rule}")
        string(APPEND rules "\n# ${Device_Name} (${Protocol})\n${rule}\n")
    endforeach()
endif()

set(text "# Generated from the updater's Info.json by packaging/generate-udev-rules.cmake;\n")
string(APPEND text "# regenerate with `cmake --build build --target udev-rules` rather than editing.\n")
string(APPEND text "# Gives the user at the seat access to the devices the updater flashes.\n")
string(APPEND text "${rules}")
file(WRITE "${OUTPUT}" "${text}")

if(CHECK)
    file(READ "${CHECK}" committed)
    if(NOT committed STREQUAL text)
        message(FATAL_ERROR "${CHECK} does not match ${INFO}; expected:\n${text}")
    endif()
endif()
