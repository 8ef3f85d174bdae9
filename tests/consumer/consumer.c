/* A C99 program that uses orvo only through its installed header: it loads
 * a model, counts the triangles of every mesh instance and frees the scene.
 *
 *   consumer                      load the cube below from memory
 *   consumer FILE [TRIANGLES]     also load FILE; with TRIANGLES, fail when
 *                                 the count differs
 *
 * It exits 0 when every load succeeds with the expected counts. */
#include <orvo/orvo.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* A unit cube of six quads, centred at (1, 2, 3). */
static const char cube_obj[] =
	"v 0.5 1.5 2.5\nv 1.5 1.5 2.5\nv 1.5 2.5 2.5\nv 0.5 2.5 2.5\n"
	"v 0.5 1.5 3.5\nv 1.5 1.5 3.5\nv 1.5 2.5 3.5\nv 0.5 2.5 3.5\n"
	"f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n";

/* Triangles of every mesh instance, and the centre of their world-space
 * corners. Returns SIZE_MAX when memory runs out. */
static size_t count_triangles(const orvo_scene *scene, orvo_vec3 *centre)
{
	size_t triangles = 0, corners = 0;
	orvo_vec3 sum = {0.0, 0.0, 0.0};
	size_t n;
	for (n = 0; n < scene->nodes.count; n++) {
		const orvo_node *node = scene->nodes.data[n];
		const orvo_mesh *mesh = node->mesh;
		size_t num_indices, f;
		uint32_t *indices;
		if (!mesh) continue;
		num_indices = 3 * mesh->max_face_triangles;
		indices = (uint32_t *)malloc((num_indices > 0 ? num_indices : 1) * sizeof(uint32_t));
		if (!indices) return SIZE_MAX;
		for (f = 0; f < mesh->faces.count; f++) {
			uint32_t t, made = orvo_triangulate_face(indices, num_indices, mesh, mesh->faces.data[f]);
			for (t = 0; t < 3 * made; t++) {
				uint32_t vertex = mesh->vertex_position.indices.data[indices[t]];
				orvo_vec3 p = orvo_transform_position(&node->mesh_to_world,
				                                      mesh->vertex_position.values.data[vertex]);
				sum.x += p.x;
				sum.y += p.y;
				sum.z += p.z;
				corners++;
			}
			triangles += made;
		}
		free(indices);
	}
	if (corners > 0) {
		centre->x = sum.x / (double)corners;
		centre->y = sum.y / (double)corners;
		centre->z = sum.z / (double)corners;
	}
	return triangles;
}

static int report_failure(const char *what, const orvo_error *error)
{
	char text[1024];
	orvo_format_error(text, sizeof(text), error);
	fprintf(stderr, "%s: %s", what, text);
	return 1;
}

int main(int argc, char **argv)
{
	orvo_load_options options;
	orvo_error error;
	orvo_scene *scene;
	orvo_vec3 centre = {0.0, 0.0, 0.0};
	size_t triangles;

	memset(&options, 0, sizeof(options));
	options.format_hint = ORVO_FILE_FORMAT_OBJ;
	scene = orvo_load_memory(cube_obj, sizeof(cube_obj) - 1, &options, &error);
	if (!scene) return report_failure("built-in cube", &error);
	triangles = count_triangles(scene, &centre);
	if (triangles != 12 || fabs(centre.x - 1.0) > 1e-9 || fabs(centre.y - 2.0) > 1e-9 ||
	    fabs(centre.z - 3.0) > 1e-9) {
		fprintf(stderr, "built-in cube: %lu triangles centred at (%g, %g, %g), expected 12 at (1, 2, 3)\n",
		        (unsigned long)triangles, centre.x, centre.y, centre.z);
		orvo_free_scene(scene);
		return 1;
	}
	orvo_free_scene(scene);

	if (argc >= 2) {
		scene = orvo_load_file(argv[1], NULL, &error);
		if (!scene) return report_failure(argv[1], &error);
		triangles = count_triangles(scene, &centre);
		orvo_free_scene(scene);
		/* %zu is not known to every C runtime this builds for. */
		printf("%s: %lu triangles\n", argv[1], (unsigned long)triangles);
		if (argc >= 3 && triangles != (size_t)strtoull(argv[2], NULL, 10)) {
			fprintf(stderr, "%s: expected %s triangles\n", argv[1], argv[2]);
			return 1;
		}
	}
	printf("orvo %u.%u.%u: ok\n", (unsigned)ORVO_VERSION_MAJOR, (unsigned)ORVO_VERSION_MINOR,
	       (unsigned)ORVO_VERSION_PATCH);
	return 0;
}
