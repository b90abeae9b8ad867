/* A small firmware for the ATxmega128A4U: toggles PA0 four times a second
   and keeps a greeting in initialised data, so that its image has both code
   and a .data section. */
#include <avr/io.h>
#include <util/delay.h>

static volatile char greeting[] = "Vornix";

int main(void)
{
    PORTA.DIRSET = PIN0_bm;
    for (;;) {
        PORTA.OUTTGL = PIN0_bm;
        greeting[0] ^= 1;
        _delay_ms(250);
    }
}
