// The printer's station switches for the services that hold a cheque in its slip path (MICR, check
// scanner). Both act on the open printer service pPrtSO and do nothing while no printer is open.
#pragma once

// Selects the slip station: the byte 1C through the printer's synchronous send (station 4); the
// printer's current station becomes slip and its insertion ends.
void SetMyPrtStation();
// Marks receipt as the printer's current station and ends its removal, sending nothing.
void SelectReceiptStation();
