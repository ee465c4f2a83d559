// The published operation vector.
#pragma once

// Address of the vector header, as handed to the host when the vector is published.
void* img_vector_address(void);
